// The client information record sent as `client_info` with every sign-in call.
import type { AttributionRecord } from './attribution'

export const UTM_PARAMS = [
  'utm_source',
  'utm_medium',
  'utm_campaign',
  'utm_term',
  'utm_content',
  'utm_id',
  'utm_source_platform',
  'utm_creative_format',
  'utm_marketing_tactic',
] as const

export interface Fingerprint {
  visitor_id: string
  confidence_score: number
  request_id: string
}

/**
 * Removes empty strings, empty objects and empty lists, recursively, so absent
 * facts do not appear. Undefined members go too; null, false and 0 stay.
 */
export function prune(value: unknown): unknown {
  if (Array.isArray(value)) {
    const items = value.map(prune).filter((v) => v !== undefined)
    return items.length ? items : undefined
  }
  if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const entries = Object.entries(value)
      .map(([k, v]) => [k, prune(v)] as const)
      .filter(([, v]) => v !== undefined)
    return entries.length ? Object.fromEntries(entries) : undefined
  }
  if (value === '' || value === undefined) return undefined
  return value
}

type NavigatorLike = Partial<{
  userAgent: string
  language: string
  languages: readonly string[]
  platform: string
  vendor: string
  cookieEnabled: boolean
  doNotTrack: string | null
  hardwareConcurrency: number
  deviceMemory: number
  maxTouchPoints: number
  webdriver: boolean
  onLine: boolean
  userAgentData: { toJSON?: () => unknown } | unknown
}>

export interface ClientInfoSources {
  navigator: NavigatorLike
  screen: Partial<Screen>
  devicePixelRatio: number
  location: { href: string; pathname: string; search: string }
  referrer: string
  timeZone: string | undefined
  attribution: AttributionRecord | null
  fingerprint: Fingerprint | null
}

function userAgentData(value: unknown): unknown {
  if (!value || typeof value !== 'object') return undefined
  const withJson = value as { toJSON?: () => unknown }
  // Structured user-agent data is a host object; its toJSON gives the plain form.
  return typeof withJson.toJSON === 'function' ? withJson.toJSON() : { ...(value as object) }
}

export function buildClientInfo(s: ClientInfoSources): Record<string, unknown> {
  const params = new URLSearchParams(s.location.search)
  const utm = Object.fromEntries(UTM_PARAMS.map((name) => [name, params.get(name) ?? '']))
  const n = s.navigator
  const info = {
    attribution: s.attribution ?? undefined,
    fingerprint: s.fingerprint ?? undefined,
    browser: {
      user_agent: n.userAgent,
      language: n.language,
      languages: n.languages ? [...n.languages] : undefined,
      platform: n.platform,
      vendor: n.vendor,
      cookie_enabled: n.cookieEnabled,
      do_not_track: n.doNotTrack,
      hardware_concurrency: n.hardwareConcurrency,
      device_memory: n.deviceMemory,
      max_touch_points: n.maxTouchPoints,
      webdriver: n.webdriver,
      user_agent_data: userAgentData(n.userAgentData),
    },
    screen: {
      width: s.screen.width,
      height: s.screen.height,
      avail_width: s.screen.availWidth,
      avail_height: s.screen.availHeight,
      color_depth: s.screen.colorDepth,
      pixel_depth: s.screen.pixelDepth,
      device_pixel_ratio: s.devicePixelRatio,
    },
    page: {
      href: s.location.href,
      pathname: s.location.pathname,
      search: s.location.search,
      referrer: s.referrer,
    },
    utm,
    time_zone: s.timeZone,
    on_line: n.onLine,
  }
  return (prune(info) as Record<string, unknown>) ?? {}
}

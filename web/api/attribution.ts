// First advertising touch of a browser visitor, and the attribution headers
// that requests to the API carry. Never used in the desktop host.
import { readItem, STORAGE_KEYS, writeItem, type KeyValueStore } from './storage'

export const CLICK_ID_PARAMS = ['gclid', 'msclkid', 'fbclid'] as const
const MAX_HEADER_VALUE = 1024

export interface AttributionRecord {
  version: 1
  first_touch: {
    gclid: string | null
    msclkid: string | null
    fbclid: string | null
    initial_url: string
    captured_at: string
  }
}

export function readAttribution(store: KeyValueStore | undefined): AttributionRecord | null {
  const text = readItem(STORAGE_KEYS.attribution, store)
  if (!text) return null
  try {
    const value = JSON.parse(text) as Partial<AttributionRecord> | null
    const touch = value?.first_touch
    if (value?.version !== 1 || !touch) return null
    if (typeof touch.initial_url !== 'string' || typeof touch.captured_at !== 'string') return null
    return value as AttributionRecord
  } catch {
    return null
  }
}

/** Stores the first touch when the page URL carries a click id and nothing is stored yet. */
export function captureFirstTouch(pageUrl: string, store: KeyValueStore | undefined, now: Date): boolean {
  if (readItem(STORAGE_KEYS.attribution, store) !== null) return false
  let params: URLSearchParams
  try {
    params = new URL(pageUrl).searchParams
  } catch {
    return false
  }
  if (!CLICK_ID_PARAMS.some((name) => params.get(name))) return false
  const record: AttributionRecord = {
    version: 1,
    first_touch: {
      gclid: params.get('gclid') || null,
      msclkid: params.get('msclkid') || null,
      fbclid: params.get('fbclid') || null,
      initial_url: pageUrl,
      captured_at: now.toISOString(),
    },
  }
  writeItem(STORAGE_KEYS.attribution, JSON.stringify(record), store)
  return true
}

/**
 * An address fit to be passed on: http(s) only, without credentials or
 * fragment, keeping only "fbclid" and "utm_*" parameters. Null when unusable.
 */
export function sanitizeAttributionUrl(text: string | null | undefined): string | null {
  if (!text) return null
  let url: URL
  try {
    url = new URL(text)
  } catch {
    return null
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null
  url.username = ''
  url.password = ''
  url.hash = ''
  const kept = [...url.searchParams].filter(([name]) => name === 'fbclid' || name.toLowerCase().startsWith('utm_'))
  url.search = new URLSearchParams(kept).toString()
  return url.toString()
}

function headerValue(value: string | null | undefined): string | null {
  const trimmed = value?.trim()
  if (!trimmed || trimmed.length > MAX_HEADER_VALUE) return null
  // A header cannot carry line breaks or other control characters.
  for (const ch of trimmed) {
    const code = ch.charCodeAt(0)
    if (code < 0x20 || code === 0x7f) return null
  }
  return trimmed
}

export interface AttributionSources {
  pageUrl: string
  referrer: string
  fbc?: string | null
  fbp?: string | null
}

export function attributionHeaders(sources: AttributionSources): Record<string, string> {
  const headers: Record<string, string> = {}
  const page = sanitizeAttributionUrl(sources.pageUrl)
  if (page) headers['X-Meta-Event-Source-Url'] = page
  const fbc = headerValue(sources.fbc)
  if (fbc) headers['X-Meta-Fbc'] = fbc
  const fbp = headerValue(sources.fbp)
  if (fbp) headers['X-Meta-Fbp'] = fbp
  const referrer = sanitizeAttributionUrl(sources.referrer)
  if (referrer) headers['X-Meta-Referrer-Url'] = referrer
  return headers
}

export interface AdvertisingIds {
  fbc: string | null
  fbp: string | null
}

/** The "_fbc" and "_fbp" browser identifiers as advertising scripts keep them in cookies. */
export function advertisingIds(cookie: string): AdvertisingIds {
  const read = (name: string) => {
    for (const part of cookie.split(';')) {
      const eq = part.indexOf('=')
      if (eq > 0 && part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim() || null
    }
    return null
  }
  return { fbc: read('_fbc'), fbp: read('_fbp') }
}

const ID_PREFIX = 'fb.1.'
const ID_COOKIE_MAX_AGE = 90 * 24 * 60 * 60
const MAX_RANDOM_PART = 2 ** 31

/**
 * The click and browser identifiers for this page: a click id ("fbclid") in
 * the address becomes a new click identifier unless the stored one already
 * carries it; the browser identifier is the stored one or a new random one.
 */
export function deriveAdvertisingIds(
  pageUrl: string,
  cookie: string,
  nowMs: number,
  random: () => number = Math.random,
): AdvertisingIds {
  const stored = advertisingIds(cookie)
  let clickId: string | null = null
  try {
    clickId = new URL(pageUrl).searchParams.get('fbclid') || null
  } catch {
    clickId = null
  }
  const fbc = clickId && !stored.fbc?.endsWith(`.${clickId}`) ? `${ID_PREFIX}${nowMs}.${clickId}` : stored.fbc
  const fbp = stored.fbp ?? `${ID_PREFIX}${nowMs}.${Math.floor(random() * MAX_RANDOM_PART)}`
  return { fbc, fbp }
}

// Only plain identifier characters go into a cookie unencoded.
const COOKIE_SAFE = /^[\w.-]+$/

/**
 * The advertising-parameter step of the capture: derives the identifiers for
 * this page and keeps them in cookies for later visits. `cookies` is the
 * document's cookie jar (reading gives every cookie, assigning sets one).
 */
export function processAdvertisingParams(
  pageUrl: string,
  cookies: { cookie: string },
  nowMs: number,
  random: () => number = Math.random,
): AdvertisingIds {
  const ids = deriveAdvertisingIds(pageUrl, cookies.cookie, nowMs, random)
  for (const [name, value] of [
    ['_fbc', ids.fbc],
    ['_fbp', ids.fbp],
  ] as const) {
    if (value && COOKIE_SAFE.test(value)) {
      cookies.cookie = `${name}=${value}; path=/; max-age=${ID_COOKIE_MAX_AGE}; SameSite=Lax`
    }
  }
  return ids
}

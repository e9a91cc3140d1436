// Which skivra-server the front end talks to. The local profile is built with
// every server address on LOCAL_ORIGIN; at start the page moves them onto the
// server it should use:
// - served over http(s) by skivra-server: the page's own origin;
// - in the desktop program: the server the program itself chose at start (the
//   address saved on the desktop settings page, else SKIVRA_SERVER_URL), else
//   LOCAL_ORIGIN, so the page and the program's own sign-in use one server.
// A deployment profile names other addresses and is left as built.
import { LOCAL_ORIGIN } from '../app/runtime-config'

/**
 * Why a typed address was refused; the settings page shows the message
 * `settings.desktop.server.errors.<problem>`.
 */
export const SERVER_ADDRESS_PROBLEMS = {
  notUrl: 'notUrl',
  scheme: 'scheme',
  credentials: 'credentials',
  path: 'path',
} as const

export type ServerAddressProblem = keyof typeof SERVER_ADDRESS_PROBLEMS

export type ParsedServerAddress = { ok: true; origin: string } | { ok: false; problem: ServerAddressProblem }

/** A server address as typed: an http(s) origin, optionally with a trailing "/". */
export function parseServerAddress(text: string): ParsedServerAddress {
  const trimmed = text.trim()
  let url: URL
  try {
    url = new URL(trimmed)
  } catch {
    return { ok: false, problem: SERVER_ADDRESS_PROBLEMS.notUrl }
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:')
    return { ok: false, problem: SERVER_ADDRESS_PROBLEMS.scheme }
  // The parser also takes "http:host" and "http:\\host"; only "scheme://" is an address.
  const authority = url.protocol.length + 2
  if (trimmed.slice(0, authority).toLowerCase() !== `${url.protocol}//`) {
    return { ok: false, problem: SERVER_ADDRESS_PROBLEMS.notUrl }
  }
  if (url.username || url.password) return { ok: false, problem: SERVER_ADDRESS_PROBLEMS.credentials }
  // The parser folds "/x/../" and drops an empty "?" or "#": the text itself
  // must end at the host (and port), with at most one "/".
  const bare = trimmed.endsWith('/') ? trimmed.slice(0, -1) : trimmed
  if (url.pathname !== '/' || url.search || url.hash || /[/?#\\]/.test(bare.slice(authority))) {
    return { ok: false, problem: SERVER_ADDRESS_PROBLEMS.path }
  }
  return { ok: true, origin: url.origin }
}

export interface ServerAddressInputs {
  /** The page's own location. */
  page: { protocol: string; origin: string }
  /** The page runs in the desktop program. */
  desktop: boolean
  /** A development or test server serves the page (it is not skivra-server). */
  dev: boolean
  /** The origin the desktop program uses, if it names one. */
  desktopOrigin: string | null | undefined
}

function validOrigin(text: string | null | undefined): string | null {
  if (!text) return null
  const parsed = parseServerAddress(text)
  return parsed.ok ? parsed.origin : null
}

/** The origin of the skivra-server to use. */
export function chooseServerOrigin(inputs: ServerAddressInputs): string {
  if (inputs.desktop) return validOrigin(inputs.desktopOrigin) ?? LOCAL_ORIGIN
  const served = inputs.page.protocol === 'http:' || inputs.page.protocol === 'https:'
  return served && !inputs.dev ? inputs.page.origin : LOCAL_ORIGIN
}

/** `value` on `origin` when it is LOCAL_ORIGIN or an address under it; else `value` itself. */
function rebased(value: string, origin: string): string {
  if (!value.startsWith(LOCAL_ORIGIN)) return value
  const rest = value.slice(LOCAL_ORIGIN.length)
  // "http://127.0.0.1:87871" is another port, not an address under the origin.
  if (rest && !'/?#'.includes(rest[0]!)) return value
  return origin + rest
}

/**
 * Moves every address on LOCAL_ORIGIN in the public runtime configuration
 * (nested records included) onto `origin`, in place.
 */
export function rebaseLocalAddresses(config: Record<string, unknown>, origin: string): void {
  if (origin === LOCAL_ORIGIN) return
  for (const [key, value] of Object.entries(config)) {
    if (typeof value === 'string') config[key] = rebased(value, origin)
    else if (value && typeof value === 'object' && !Array.isArray(value)) {
      rebaseLocalAddresses(value as Record<string, unknown>, origin)
    }
  }
}

// Sign-in completion and the sign-in calls' client information. The sign-in
// pages end every successful sign-in through completeSignIn.
import type { ApiReply } from './client'
import { captureFirstTouch, readAttribution } from './attribution'
import { buildClientInfo, type Fingerprint } from './clientInfo'
import { sessionHooks } from './hooks'
import { sessionServices } from './services'
import { STORAGE_KEYS, writeItem } from './storage'
import { useUserStore } from './user'

export type SignInMethod = 'email-otp' | 'password' | 'google'

export const SIGNED_IN_EVENT = 'auth-signed-in'

let attributionCapture: Promise<void> | null = null
let clientInfo: Promise<Record<string, unknown>> | null = null
let fingerprintSource: () => Promise<Fingerprint | null> = async () => null

/** Where the fingerprint of the client information comes from (loaded on demand). */
export function useFingerprintSource(source: () => Promise<Fingerprint | null>) {
  fingerprintSource = source
}

/** Start-up step: remember the first advertising touch (browser only, once per page life). */
export function captureAttribution(inDesktopHost: boolean): Promise<void> {
  attributionCapture ??= (async () => {
    if (inDesktopHost || typeof window === 'undefined') return
    captureFirstTouch(window.location.href, sessionServices().store(), new Date())
  })()
  return attributionCapture
}

/** The client information, built once per page life after the attribution capture. */
export function collectClientInfo(): Promise<Record<string, unknown>> {
  clientInfo ??= (async () => {
    await (attributionCapture ?? Promise.resolve())
    let fingerprint: Fingerprint | null = null
    try {
      fingerprint = await fingerprintSource()
    } catch {
      fingerprint = null
    }
    return buildClientInfo({
      navigator: window.navigator as never,
      screen: window.screen,
      devicePixelRatio: window.devicePixelRatio,
      location: window.location,
      referrer: document.referrer,
      timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
      attribution: readAttribution(sessionServices().store()),
      fingerprint,
    })
  })()
  return clientInfo
}

/**
 * POST through the client with `client_info` and the page's interface
 * language added to the body (a new account's first workspace is named in it).
 */
export async function postWithClientInfo<T = unknown>(
  path: string,
  body: Record<string, unknown> = {},
): Promise<ApiReply<T>> {
  const client_info = await collectClientInfo()
  const language = document.documentElement.lang || undefined
  return sessionServices().api.post<T>(path, { ...body, client_info, language })
}

export interface CompleteSignIn {
  accessToken: string
  user?: unknown
  method: SignInMethod
  onSigned?: () => unknown
}

export async function completeSignIn({ accessToken, user, method, onSigned }: CompleteSignIn): Promise<void> {
  const services = sessionServices()
  const store = useUserStore()
  writeItem(STORAGE_KEYS.jwtToken, accessToken, services.store())
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(SIGNED_IN_EVENT))
  store.auth(accessToken)
  void store.initUser(true)
  if (user && typeof user === 'object') services.analytics.identify(user as never)
  services.analytics.track('login', { method })
  await onSigned?.()
  // Guest uploads and the meeting lists belong to the meeting library.
  if (store.getJwtToken()) {
    await sessionHooks.signedIn.run().catch((e) => services.log('Guest upload hand-over failed', e))
  }
}

/** For tests: forget the page-life caches. */
export function resetSessionCaches() {
  attributionCapture = null
  clientInfo = null
  fingerprintSource = async () => null
}

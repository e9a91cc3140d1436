// The browser page that Google returns to during a desktop sign-in: it signs
// in at the service and hands a one-time desktop code back to the app through
// skivra://auth-callback. The decision is here; the page shows and follows it.
import type { ApiReply } from '../../api/client'
import type { CompleteSignIn } from '../../api/session'

export const AUTH_CALLBACK = 'skivra://auth-callback'

export const HANDOFF_ERRORS = {
  missingCode: 'missing_google_code',
  signInFailed: 'google_sign_in_failed',
  authorizationFailed: 'desktop_authorization_failed',
} as const

export const HANDOFF_LOG = {
  badState: 'Failed to decode desktop authorization state:',
  failed: 'Desktop authorization callback failed:',
} as const

export interface DesktopAuthorizationState {
  desktop_state: string
  code_challenge: string
}

interface HandoffSignIn {
  access_token?: unknown
  user?: unknown
  desktop_authorization?: { code?: unknown; state?: unknown } | null
}

export interface HandoffQuery {
  state?: string | null
  code?: string | null
  error?: string | null
}

export interface HandoffEnv {
  /** POST "/api/auth/sign-in-with-google" with the client information. */
  signIn(body: Record<string, unknown>): Promise<ApiReply<HandoffSignIn>>
  completeSignIn(args: CompleteSignIn): Promise<void>
  log(...args: unknown[]): void
}

/** Where the browser goes next; null when the state is unusable and there is nowhere to go. */
export interface HandoffOutcome {
  redirect: string | null
}

/** Base64url (padding optional) to text; throws on anything else. */
export function decodeBase64Url(text: string): string {
  if (!/^[\w-]*={0,2}$/.test(text) || text.replace(/=+$/, '').length % 4 === 1) {
    throw new Error('not base64url')
  }
  const base64 = text.replace(/=+$/, '').replace(/-/g, '+').replace(/_/g, '/')
  const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4)
  const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0))
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
}

/** The desktop state carried in Google's `state`, or null when it lacks a member. */
export function decodeDesktopState(state: string): DesktopAuthorizationState | null {
  const value: unknown = JSON.parse(decodeBase64Url(state))
  if (!value || typeof value !== 'object') return null
  const { desktop_state, code_challenge } = value as Record<string, unknown>
  if (typeof desktop_state !== 'string' || !desktop_state) return null
  if (typeof code_challenge !== 'string' || !code_challenge) return null
  return { desktop_state, code_challenge }
}

/** skivra://auth-callback with the parameters in the given order. */
export function callbackUrl(params: Array<[string, string]>): string {
  const query = params.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&')
  return `${AUTH_CALLBACK}?${query}`
}

const text = (value: unknown): value is string => typeof value === 'string' && value.length > 0

/**
 * @param pageUrl the page's own address; its origin and path are the redirect
 * address Google issued the code for.
 */
export async function decideHandoff(query: HandoffQuery, pageUrl: string, env: HandoffEnv): Promise<HandoffOutcome> {
  let desktop: DesktopAuthorizationState | null = null
  if (query.state) {
    try {
      desktop = decodeDesktopState(query.state)
    } catch (error) {
      env.log(HANDOFF_LOG.badState, error)
    }
  }
  if (!desktop) return { redirect: null }
  const state = desktop.desktop_state
  const failWith = (error: string): HandoffOutcome => ({
    redirect: callbackUrl([
      ['state', state],
      ['error', error],
    ]),
  })

  if (query.error) return failWith(query.error)
  if (!query.code) return failWith(HANDOFF_ERRORS.missingCode)

  try {
    const page = new URL(pageUrl)
    const reply = await env.signIn({
      code: query.code,
      redirect_uri: `${page.origin}${page.pathname}`,
      platform: 'desktop',
      desktop_state: state,
      code_challenge: desktop.code_challenge,
      calendar: true,
    })
    const data = reply.data
    if (reply.code !== 0 || !text(data?.access_token) || !data?.user) {
      return failWith(reply.msg || HANDOFF_ERRORS.signInFailed)
    }
    const authorization = data.desktop_authorization
    if (!text(authorization?.code) || !text(authorization?.state)) {
      return failWith(HANDOFF_ERRORS.authorizationFailed)
    }
    await env.completeSignIn({ accessToken: data.access_token, user: data.user, method: 'google' })
    return {
      redirect: callbackUrl([
        ['code', authorization.code],
        ['state', authorization.state],
      ]),
    }
  } catch (error) {
    env.log(HANDOFF_LOG.failed, error)
    return failWith(HANDOFF_ERRORS.authorizationFailed)
  }
}

// Google authorization through the desktop shell: the sign-in hand-off
// (`desktop_web_authorize`, finished at the service) and the authorization
// with the shell's own result page (`google_oauth_desktop`, for the calendar).
import { loadBridge } from '../../bridge/host'
import { runInOAuthPanel } from '../../bridge/oauthPanel'
import { postWithClientInfo } from '../session'
import { CALENDAR_SCOPE, CLIENT_ID_MISSING } from './googleScopes'

export const DESKTOP_SIGN_IN_FAILED = 'Sign in failed, please try again.'

export const DESKTOP_AUTHORIZE_PATH = '/desktop-authorize'

/** The shell's answer to both sign-in commands. */
export interface DesktopAuthorizationResult {
  code: string
  code_verifier: string
  redirect_uri?: string
}

export interface SignedInReply {
  access_token: string
  user: unknown
}

/** The text of a failure as the shell or a library gave it. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

/** Any failure whose text mentions "cancel" is the user's cancellation. */
export function isCancellation(error: unknown): boolean {
  return /cancel/i.test(errorText(error))
}

export function desktopAuthorizeAddress(desktopAuthorizeBaseUrl: string): string {
  return new URL(DESKTOP_AUTHORIZE_PATH, desktopAuthorizeBaseUrl).toString()
}

/**
 * Desktop sign-in: the shell runs Google's consent page in the browser, which
 * ends on the hand-off page; the code it hands back is exchanged for a session.
 */
export async function desktopGoogleSignIn(settings: {
  clientId: string
  desktopAuthorizeBaseUrl: string
}): Promise<SignedInReply> {
  const redirectUri = desktopAuthorizeAddress(settings.desktopAuthorizeBaseUrl)
  if (!settings.clientId) throw new Error(CLIENT_ID_MISSING)
  const authorization = await runInOAuthPanel(async () => {
    const { invoke } = await loadBridge()
    return invoke<DesktopAuthorizationResult>('desktop_web_authorize', {
      clientId: settings.clientId,
      redirectUri,
      scope: CALENDAR_SCOPE,
    })
  })
  const reply = await postWithClientInfo<Partial<SignedInReply>>('/api/auth/desktop/exchange', {
    code: authorization.code,
    code_verifier: authorization.code_verifier,
  })
  if (reply.code !== 0 || !reply.data?.access_token) throw new Error(DESKTOP_SIGN_IN_FAILED)
  return { access_token: reply.data.access_token, user: reply.data.user }
}

/** Asks the shell to end the desktop authorization in progress. */
export async function cancelDesktopGoogle(): Promise<unknown> {
  const { invoke } = await loadBridge()
  return invoke('cancel_google_oauth_desktop')
}

/** The texts of the shell's result page. */
export interface OAuthPageCopy {
  successTitle: string
  successHeading: string
  successBody: string
  failureTitle: string
  failureHeading: string
  failureBody: string
}

const PAGE_COPY: Record<keyof OAuthPageCopy, [key: string, english: string]> = {
  successTitle: ['auth.oauthSuccessTitle', 'Sign-in complete'],
  successHeading: ['auth.oauthSuccessHeading', 'Sign-in complete'],
  successBody: ['auth.oauthSuccessBody', 'You can close this window and return to the app.'],
  failureTitle: ['auth.oauthFailureTitle', 'Authorization failed'],
  failureHeading: ['auth.oauthFailureHeading', 'Authorization was not completed'],
  failureBody: ['auth.oauthFailureBody', 'You can close this window and return to the app.'],
}

/**
 * The result page's texts in the interface language. A message the locale
 * lacks (the lookup answers with its key) or a failing lookup gives English.
 */
export function oauthPageCopy(translate: (key: string) => string): OAuthPageCopy {
  const entries = Object.entries(PAGE_COPY).map(([field, [key, english]]) => {
    let text: unknown
    try {
      text = translate(key)
    } catch {
      text = undefined
    }
    return [field, typeof text === 'string' && text && text !== key ? text : english]
  })
  return Object.fromEntries(entries) as OAuthPageCopy
}

/**
 * Google authorization with the shell's loopback listener and result page;
 * resolves to the code, its verifier and the redirect address used.
 */
export async function authorizeGoogleDesktop(request: {
  clientId: string
  scope: string
  copy: OAuthPageCopy
}): Promise<DesktopAuthorizationResult> {
  if (!request.clientId) throw new Error(CLIENT_ID_MISSING)
  return runInOAuthPanel(async () => {
    const { invoke } = await loadBridge()
    return invoke<DesktopAuthorizationResult>('google_oauth_desktop', {
      clientId: request.clientId,
      scope: request.scope,
      accessType: 'offline',
      prompt: 'consent',
      includeGrantedScopes: true,
      copy: request.copy,
    })
  })
}

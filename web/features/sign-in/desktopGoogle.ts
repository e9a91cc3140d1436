// Google authorization through the desktop shell: the sign-in hand-off
// (finished at the service) and the authorization with the shell's own result
// page (for the calendar). Both run in the sign-in panel, whose cancel makes
// them resolve as cancelled.
import {
  googleAuthorize,
  webAuthorize,
  type DesktopAuthorizationResult,
  type OAuthPageCopy,
} from '../../bridge/desktop'
import { runInSignInPanel, type PanelOutcome } from '../../bridge/signInPanel'
import { postWithClientInfo } from '../../api/session'
import { CALENDAR_SCOPE, CLIENT_ID_MISSING } from './googleScopes'

export const DESKTOP_SIGN_IN_FAILED = 'Sign in failed, please try again.'

export const DESKTOP_AUTHORIZE_PATH = '/desktop-authorize'

export interface SignedInReply {
  access_token: string
  user: unknown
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
}): Promise<PanelOutcome<SignedInReply>> {
  const redirectUri = desktopAuthorizeAddress(settings.desktopAuthorizeBaseUrl)
  if (!settings.clientId) throw new Error(CLIENT_ID_MISSING)
  const authorization = await runInSignInPanel(() =>
    webAuthorize({ clientId: settings.clientId, redirectUri, scope: CALENDAR_SCOPE }),
  )
  if (authorization.cancelled) return authorization
  const reply = await postWithClientInfo<Partial<SignedInReply>>('/api/auth/desktop/exchange', {
    code: authorization.value.code,
    code_verifier: authorization.value.code_verifier,
  })
  if (reply.code !== 0 || !reply.data?.access_token) throw new Error(DESKTOP_SIGN_IN_FAILED)
  return { cancelled: false, value: { access_token: reply.data.access_token, user: reply.data.user } }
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
 * resolves to the code, its verifier and the redirect address used, or to
 * the cancelled outcome.
 */
export async function authorizeGoogleDesktop(request: {
  clientId: string
  scope: string
  copy: OAuthPageCopy
}): Promise<PanelOutcome<DesktopAuthorizationResult>> {
  if (!request.clientId) throw new Error(CLIENT_ID_MISSING)
  return runInSignInPanel(() =>
    googleAuthorize({
      clientId: request.clientId,
      scope: request.scope,
      accessType: 'offline',
      prompt: 'consent',
      includeGrantedScopes: true,
      copy: request.copy,
    }),
  )
}

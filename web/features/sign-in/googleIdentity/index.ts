// Google sign-in in the browser, loaded on demand: a code from Google's popup,
// then the sign-in at the service. The calendar connection asks for a code the
// same way, with the calendar scopes.
import { completeSignIn, postWithClientInfo } from '../../../api/session'
import { CALENDAR_SCOPE, CLIENT_ID_MISSING, SIGN_IN_SCOPE } from '../googleScopes'
import { GoogleAuthError } from './errors'
import { codeClientFactory, loadGoogleIdentityScript, type CodeClientConfig } from './script'

export const CODE_CLIENT_UNAVAILABLE = 'Google authorization code client is unavailable'
export const GOOGLE_SIGN_IN_FAILED = 'Google sign-in failed'

export { GoogleAuthError, isPopupClosed } from './errors'

export interface GoogleSignInSettings {
  clientId: string
  /** Address of Google's identity script. */
  src: string
}

function pageOrigin(): string {
  return window.location.origin
}

/** An authorization code from Google's popup; with `calendar`, for offline calendar access too. */
export async function requestGoogleAuthCode(
  settings: GoogleSignInSettings,
  { calendar = false }: { calendar?: boolean } = {},
): Promise<string> {
  if (!settings.clientId) throw new Error(CLIENT_ID_MISSING)
  await loadGoogleIdentityScript(settings.src)
  const initCodeClient = codeClientFactory()
  if (!initCodeClient) throw new Error(CODE_CLIENT_UNAVAILABLE)
  return new Promise<string>((resolve, reject) => {
    const config: CodeClientConfig = {
      client_id: settings.clientId,
      scope: calendar ? CALENDAR_SCOPE : SIGN_IN_SCOPE,
      ux_mode: 'popup',
      redirect_uri: pageOrigin(),
      include_granted_scopes: calendar,
      ...(calendar ? { prompt: 'consent', access_type: 'offline' } : {}),
      callback: (response) => {
        if (response.error || !response.code) {
          const error = response.error ?? 'no_code'
          reject(new GoogleAuthError(`Google authorization failed: ${error}`, error))
        } else resolve(response.code)
      },
      error_callback: (error) => {
        reject(new GoogleAuthError(`Google authorization failed: ${error.type ?? 'unknown'}`, undefined, error.type))
      },
    }
    initCodeClient(config).requestCode()
  })
}

/** Signs in at the service with a code from `requestGoogleAuthCode`. */
export async function submitGoogleSignInCode(
  code: string,
  { calendar = false, onSigned }: { calendar?: boolean; onSigned?: () => unknown } = {},
): Promise<void> {
  const reply = await postWithClientInfo<{ access_token?: string; user?: unknown }>('/api/auth/sign-in-with-google', {
    code,
    redirect_uri: pageOrigin(),
    calendar,
  })
  const token = reply.data?.access_token
  if (reply.code !== 0 || !token) throw new Error(GOOGLE_SIGN_IN_FAILED)
  await completeSignIn({ accessToken: token, user: reply.data?.user, method: 'google', onSigned })
}

/** A code for the calendar connection, with the redirect address it was issued for. */
export async function connectGoogleCalendarWeb(
  settings: GoogleSignInSettings,
): Promise<{ code: string; redirect_uri: string }> {
  const code = await requestGoogleAuthCode(settings, { calendar: true })
  return { code, redirect_uri: pageOrigin() }
}

// Google's identity script, loaded once on first use from the configured address.

export interface CodeResponse {
  code?: string
  error?: string
  error_description?: string
}

export interface CodeClientError {
  type?: string
  message?: string
}

export interface CodeClientConfig {
  client_id: string
  scope: string
  ux_mode: 'popup'
  redirect_uri: string
  include_granted_scopes: boolean
  prompt?: string
  access_type?: string
  callback: (response: CodeResponse) => void
  error_callback: (error: CodeClientError) => void
}

export interface CodeClient {
  requestCode(): void
}

interface GoogleGlobal {
  google?: { accounts?: { oauth2?: { initCodeClient?: (config: CodeClientConfig) => CodeClient } } }
}

export const SCRIPT_LOAD_FAILED = 'Google sign-in script could not be loaded'

let loading: Promise<void> | null = null

function hasOAuth2(target: GoogleGlobal): boolean {
  return Boolean(target.google?.accounts?.oauth2)
}

/** Adds the script once; a failed load is forgotten so the next use tries again. */
export function loadGoogleIdentityScript(src: string, doc: Document = document): Promise<void> {
  if (hasOAuth2(globalThis as GoogleGlobal)) return Promise.resolve()
  loading ??= new Promise<void>((resolve, reject) => {
    const script = doc.createElement('script')
    script.src = src
    script.async = true
    script.onload = () => resolve()
    script.onerror = () => {
      script.remove()
      loading = null
      reject(new Error(SCRIPT_LOAD_FAILED))
    }
    doc.head.appendChild(script)
  })
  return loading
}

/** The script's code-client constructor, when it offers one. */
export function codeClientFactory(): ((config: CodeClientConfig) => CodeClient) | null {
  const init = (globalThis as GoogleGlobal).google?.accounts?.oauth2?.initCodeClient
  return typeof init === 'function' ? init : null
}

/** For tests: forget the load. */
export function resetGoogleIdentityScript() {
  loading = null
}

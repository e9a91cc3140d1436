// The Google panel's behaviour. Attempts are counted: cancelling or leaving
// the panel moves the count on, and a reply that arrives for an older attempt
// changes nothing, so a late answer cannot sign in or overwrite the panel.
import { reactive, readonly } from 'vue'
import type { PanelOutcome } from '../../bridge/signInPanel'
import { isPopupClosed } from './googleIdentity/errors'
import type { CompleteSignIn } from '../../api/session'
import type { SignedInReply } from './desktopGoogle'

export const GOOGLE_MESSAGES = {
  failed: 'auth.google.failed',
  desktopFailed: 'auth.google.desktopFailed',
  cancelFailed: 'auth.google.cancelFailed',
} as const

export const GOOGLE_LOG = {
  desktop: 'Desktop Google sign-in error:',
  browser: 'Google sign-in error:',
  cancel: 'Cancel desktop Google sign-in error:',
} as const

export interface GoogleSignInEnv {
  isDesktop(): Promise<boolean>
  /** The desktop hand-off up to the service's session; cancelled when the user cancelled it. */
  desktopSignIn(): Promise<PanelOutcome<SignedInReply>>
  /** The sign-in panel's cancel. */
  cancelDesktop(): Promise<unknown>
  /** The browser popup and sign-in; calls `onSigned` once signed in. */
  browserSignIn(onSigned: () => void): Promise<void>
  completeSignIn(args: CompleteSignIn): Promise<void>
  /** The panel's "signed" event. */
  signed(): void
  log(...args: unknown[]): void
}

export function createGoogleSignIn(env: GoogleSignInEnv) {
  const state = reactive({
    running: false,
    cancelling: false,
    /** Known once host detection answered for a press. */
    desktop: false,
    /** Message key of the last attempt's failure. */
    error: null as string | null,
  })
  let attempt = 0

  async function desktopFlow(current: () => boolean) {
    const outcome = await env.desktopSignIn()
    if (outcome.cancelled || !current()) return
    const signed = outcome.value
    await env.completeSignIn({ accessToken: signed.access_token, user: signed.user, method: 'google' })
    if (current()) env.signed()
  }

  async function start(): Promise<void> {
    if (state.running || state.cancelling) return
    state.running = true
    const mine = ++attempt
    const current = () => mine === attempt
    state.error = null
    let desktop = false
    try {
      desktop = await env.isDesktop()
      if (!current()) return
      state.desktop = desktop
      if (desktop) await desktopFlow(current)
      else await env.browserSignIn(() => current() && env.signed())
    } catch (error) {
      if (!current()) return
      if (!desktop && isPopupClosed(error)) return
      env.log(desktop ? GOOGLE_LOG.desktop : GOOGLE_LOG.browser, error)
      state.error = desktop ? GOOGLE_MESSAGES.desktopFailed : GOOGLE_MESSAGES.failed
    } finally {
      if (current()) state.running = false
    }
  }

  /** "Cancel sign-in": only for a running desktop sign-in. */
  async function cancel(): Promise<void> {
    if (!state.running || !state.desktop || state.cancelling) return
    state.cancelling = true
    try {
      await env.cancelDesktop()
    } catch (error) {
      env.log(GOOGLE_LOG.cancel, error)
      state.error = GOOGLE_MESSAGES.cancelFailed
    } finally {
      attempt++
      state.running = false
      state.cancelling = false
    }
  }

  /** The panel goes away: a running desktop sign-in is cancelled, every reply ignored. */
  function dispose() {
    const wasDesktopRun = state.running && state.desktop && !state.cancelling
    attempt++
    state.running = false
    if (wasDesktopRun) env.cancelDesktop().catch((error) => env.log(GOOGLE_LOG.cancel, error))
  }

  return { state: readonly(state), start, cancel, dispose }
}

export type GoogleSignIn = ReturnType<typeof createGoogleSignIn>

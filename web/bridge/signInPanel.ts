// Sign-in panel mode: while a desktop sign-in waits for the browser, the main
// window turns into a compact panel and the panel view covers the page. The
// panel's cancel is the one way to end a waiting sign-in; a run it ended
// resolves as cancelled instead of failing.
import { reactive, readonly } from 'vue'
import { cancelSignInCommand, isSignInCancelled, restoreSignInPanel, showSignInPanel } from './desktop'

const RESTORE_FAILED = 'Restore desktop OAuth panel error:'

/** How a run in the panel ended: with the operation's value, or cancelled by the user. */
export type PanelOutcome<T> = { cancelled: false; value: T } | { cancelled: true }

const state = reactive({ visible: false, cancelling: false })
let cancelled = false
// The window restoration of the run that ended last; the next run waits for it,
// so a late restore can neither undo the new panel nor clear the new run's state.
let restoring: Promise<void> = Promise.resolve()

/** Read-only panel state: `visible`, `cancelling`. */
export const signInPanelState = readonly(state)

async function restore(log: (...args: unknown[]) => void) {
  try {
    await restoreSignInPanel()
  } catch (error) {
    log(RESTORE_FAILED, error)
  }
  state.visible = false
  state.cancelling = false
  cancelled = false
}

/**
 * Runs a sign-in operation with the window in panel mode. A failure after the
 * user cancelled, or the program's own cancellation, is the cancelled outcome;
 * other failures pass unchanged. The
 * window is restored in every case; when it cannot become a panel, the
 * operation does not run.
 */
export async function runInSignInPanel<T>(
  operation: () => Promise<T>,
  log: (...args: unknown[]) => void = console.warn,
): Promise<PanelOutcome<T>> {
  await restoring
  await showSignInPanel()
  cancelled = false
  state.visible = true
  try {
    return { cancelled: false, value: await operation() }
  } catch (error) {
    if (cancelled || isSignInCancelled(error)) return { cancelled: true }
    throw error
  } finally {
    restoring = restore(log)
    await restoring
  }
}

/** Cancels the running sign-in (only while the panel shows and no cancel is under way). */
export async function cancelSignInPanel(): Promise<void> {
  if (!state.visible || state.cancelling) return
  state.cancelling = true
  cancelled = true
  try {
    await cancelSignInCommand()
  } catch (error) {
    state.cancelling = false
    cancelled = false
    throw error
  }
}

// Sign-in panel mode: while a desktop sign-in waits for the browser, the main
// window turns into a compact panel and the panel view covers the page.
import { reactive, readonly } from 'vue'
import { loadBridge } from './host'

export const OAUTH_CANCELLED = 'OAuth authorization was cancelled'
const RESTORE_FAILED = 'Restore desktop OAuth panel error:'

const state = reactive({ visible: false, cancelling: false })
let cancelled = false

/** Read-only panel state: `visible`, `cancelling`. */
export const oauthPanelState = readonly(state)

/**
 * Runs a sign-in operation with the window in panel mode. A failure after the
 * user cancelled becomes OAUTH_CANCELLED; the window is restored in every case.
 */
export async function runInOAuthPanel<T>(
  operation: () => Promise<T>,
  log: (...args: unknown[]) => void = console.warn,
): Promise<T> {
  const { invoke } = await loadBridge()
  await invoke('show_desktop_oauth_panel')
  cancelled = false
  state.visible = true
  try {
    return await operation()
  } catch (error) {
    throw cancelled ? OAUTH_CANCELLED : error
  } finally {
    try {
      await invoke('restore_desktop_oauth_panel')
    } catch (error) {
      log(RESTORE_FAILED, error)
    }
    state.visible = false
    state.cancelling = false
    cancelled = false
  }
}

/** Cancels the running sign-in (only while the panel shows and no cancel is under way). */
export async function cancelOAuthPanel(): Promise<void> {
  if (!state.visible || state.cancelling) return
  state.cancelling = true
  cancelled = true
  try {
    const { invoke } = await loadBridge()
    await invoke('cancel_google_oauth_desktop')
  } catch (error) {
    state.cancelling = false
    cancelled = false
    throw error
  }
}

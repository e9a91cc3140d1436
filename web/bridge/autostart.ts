// Starting with the computer. A fresh installation starts with the computer
// until the user turns it off; the user's last choice is kept in local storage.
import { reactive, readonly } from 'vue'
import { autostartIsEnabled, disableAutostart, enableAutostart } from './desktop'
import { isDesktop } from './host'
import { LOG } from './messages'

export const AUTOSTART_PREFERENCE_KEY = 'desktop-autostart-preference'

const state = reactive({ enabled: false, ready: false, loading: false, errorMessage: '' })

/** Read-only view of the autostart state: enabled, ready, loading, errorMessage. */
export const autostartState = readonly(state)

let loading: Promise<boolean> | null = null

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage
  } catch {
    return undefined
  }
}

function readPreference(): 'enabled' | 'disabled' | null {
  try {
    const value = storage()?.getItem(AUTOSTART_PREFERENCE_KEY)
    return value === 'enabled' || value === 'disabled' ? value : null
  } catch {
    return null
  }
}

function writePreference(value: 'enabled' | 'disabled') {
  try {
    storage()?.setItem(AUTOSTART_PREFERENCE_KEY, value)
  } catch {
    // The preference is only a default for later starts.
  }
}

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

/** Runs one facility operation with the loading flag and error message kept. */
async function tracked<T>(operation: () => Promise<T>): Promise<T> {
  state.loading = true
  state.errorMessage = ''
  try {
    return await operation()
  } catch (error) {
    state.errorMessage = messageOf(error)
    throw error
  } finally {
    state.loading = false
  }
}

export function loadAutostartState(): Promise<boolean> {
  loading ??= (async () => {
    try {
      if (!(await isDesktop())) {
        state.enabled = false
        state.ready = true
        return false
      }
      return await tracked(async () => {
        state.enabled = Boolean(await autostartIsEnabled())
        state.ready = true
        return state.enabled
      })
    } finally {
      loading = null
    }
  })()
  return loading
}

export async function setAutostartEnabled(on: boolean): Promise<boolean> {
  if (!(await isDesktop())) return false
  return tracked(async () => {
    if (on) await enableAutostart()
    else await disableAutostart()
    state.enabled = Boolean(await autostartIsEnabled())
    writePreference(state.enabled ? 'enabled' : 'disabled')
    state.ready = true
    return state.enabled
  })
}

/** Start-up default: on unless the user turned it off. */
export async function ensureAutostartDefaultEnabled(): Promise<boolean> {
  if (!(await isDesktop())) return false
  return tracked(async () => {
    const preference = readPreference()
    const on = Boolean(await autostartIsEnabled())
    if (preference === 'disabled') {
      if (on) await disableAutostart()
      state.enabled = false
    } else {
      if (!on) await enableAutostart()
      state.enabled = Boolean(await autostartIsEnabled())
      if (state.enabled) writePreference('enabled')
    }
    state.ready = true
    return state.enabled
  })
}

/** The start-up step: failures are logged only. */
export function syncAutostartAtStart(log: (...args: unknown[]) => void = console.warn): Promise<void> {
  return ensureAutostartDefaultEnabled().then(
    () => undefined,
    (error) => log(LOG.autostartSync, error),
  )
}

/** For tests: back to the state of a fresh page. */
export function resetAutostartState() {
  Object.assign(state, { enabled: false, ready: false, loading: false, errorMessage: '' })
  loading = null
}

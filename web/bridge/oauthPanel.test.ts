import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetHostDetection } from './host'
import { cancelOAuthPanel, OAUTH_CANCELLED, oauthPanelState, runInOAuthPanel } from './oauthPanel'
import { FakeShell } from './testing'

let uninstall: () => void
let shell: FakeShell
let rejectSignIn: (error: unknown) => void

beforeEach(() => {
  resetHostDetection()
  shell = new FakeShell()
    .on('show_desktop_oauth_panel', () => null)
    .on('restore_desktop_oauth_panel', () => null)
    .on('cancel_google_oauth_desktop', () => {
      rejectSignIn('Authorization was cancel(l)ed by the user')
      return null
    })
  uninstall = shell.install()
})

afterEach(() => uninstall())

const signIn = () =>
  new Promise<{ code: string }>((resolve, reject) => {
    rejectSignIn = reject
    void resolve
  })

describe('sign-in panel', () => {
  it('shows the panel while the operation runs and restores the window afterwards', async () => {
    const result = runInOAuthPanel(async () => {
      expect(oauthPanelState.visible).toBe(true)
      return 'code-1'
    })
    await expect(result).resolves.toBe('code-1')
    expect(shell.commands()).toEqual(['show_desktop_oauth_panel', 'restore_desktop_oauth_panel'])
    expect({ ...oauthPanelState }).toEqual({ visible: false, cancelling: false })
  })

  it('turns a failure after cancel into the cancellation text; other failures pass unchanged', async () => {
    const running = runInOAuthPanel(signIn)
    await vi.waitFor(() => expect(oauthPanelState.visible).toBe(true))
    await cancelOAuthPanel()
    await cancelOAuthPanel() // ignored while cancelling
    await expect(running).rejects.toBe(OAUTH_CANCELLED)
    expect(shell.commands().filter((c) => c === 'cancel_google_oauth_desktop')).toHaveLength(1)
    expect({ ...oauthPanelState }).toEqual({ visible: false, cancelling: false })

    await expect(runInOAuthPanel(() => Promise.reject('Failed to open browser: none'))).rejects.toBe(
      'Failed to open browser: none',
    )
  })

  it('does not run the operation when the panel cannot be shown, and only logs a failed restore', async () => {
    shell.on('show_desktop_oauth_panel', () => {
      throw 'Main window state lock poisoned'
    })
    const operation = vi.fn()
    await expect(runInOAuthPanel(operation)).rejects.toBe('Main window state lock poisoned')
    expect(operation).not.toHaveBeenCalled()
    expect(oauthPanelState.visible).toBe(false)

    shell
      .on('show_desktop_oauth_panel', () => null)
      .on('restore_desktop_oauth_panel', () => {
        throw 'Failed to show main window: gone'
      })
    const log = vi.fn()
    await expect(runInOAuthPanel(async () => 1, log)).resolves.toBe(1)
    expect(log).toHaveBeenCalledWith('Restore desktop OAuth panel error:', 'Failed to show main window: gone')
  })

  it('a failed cancel request clears the cancelling state and passes the failure on', async () => {
    shell.on('cancel_google_oauth_desktop', () => {
      throw 'no pending authorization'
    })
    const running = runInOAuthPanel(signIn)
    await vi.waitFor(() => expect(oauthPanelState.visible).toBe(true))
    await expect(cancelOAuthPanel()).rejects.toBe('no pending authorization')
    expect(oauthPanelState.cancelling).toBe(false)
    rejectSignIn('Failed to exchange the code: 500')
    await expect(running).rejects.toBe('Failed to exchange the code: 500')
  })
})

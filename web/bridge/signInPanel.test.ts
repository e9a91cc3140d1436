import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetHostDetection } from './host'
import { cancelSignInPanel, runInSignInPanel, signInPanelState } from './signInPanel'
import { FakeShell } from './testing'

let uninstall: () => void
let shell: FakeShell
let rejectSignIn: (error: unknown) => void

beforeEach(() => {
  resetHostDetection()
  shell = new FakeShell()
    .on('showSignInPanel', () => null)
    .on('restoreSignInPanel', () => null)
    .on('cancelSignIn', () => {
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
    const result = runInSignInPanel(async () => {
      expect(signInPanelState.visible).toBe(true)
      return 'code-1'
    })
    await expect(result).resolves.toEqual({ cancelled: false, value: 'code-1' })
    expect(shell.commands()).toEqual(['showSignInPanel', 'restoreSignInPanel'])
    expect({ ...signInPanelState }).toEqual({ visible: false, cancelling: false })
  })

  it("a failure after cancel or the program's cancellation is the cancelled outcome; other failures pass unchanged", async () => {
    const running = runInSignInPanel(signIn)
    await vi.waitFor(() => expect(signInPanelState.visible).toBe(true))
    await cancelSignInPanel()
    await cancelSignInPanel() // ignored while cancelling
    await expect(running).resolves.toEqual({ cancelled: true })
    expect(shell.commands().filter((c) => c === 'cancelSignIn')).toHaveLength(1)
    expect({ ...signInPanelState }).toEqual({ visible: false, cancelling: false })

    // The program's own cancellation is cancelled too, whoever sent the cancel
    // command; without it, a text that mentions cancelling is an ordinary failure.
    await expect(runInSignInPanel(() => Promise.reject('OAuth authorization was cancelled'))).resolves.toEqual({
      cancelled: true,
    })
    await expect(runInSignInPanel(() => Promise.reject('Authorization was cancelled by the user'))).rejects.toBe(
      'Authorization was cancelled by the user',
    )
    await expect(runInSignInPanel(() => Promise.reject('Failed to open browser: none'))).rejects.toBe(
      'Failed to open browser: none',
    )
  })

  it('does not run the operation when the panel cannot be shown, and only logs a failed restore', async () => {
    shell.on('showSignInPanel', () => {
      throw 'Main window state lock poisoned'
    })
    const operation = vi.fn()
    await expect(runInSignInPanel(operation)).rejects.toBe('Main window state lock poisoned')
    expect(operation).not.toHaveBeenCalled()
    expect(signInPanelState.visible).toBe(false)

    shell
      .on('showSignInPanel', () => null)
      .on('restoreSignInPanel', () => {
        throw 'Failed to show main window: gone'
      })
    const log = vi.fn()
    await expect(runInSignInPanel(async () => 1, log)).resolves.toEqual({ cancelled: false, value: 1 })
    expect(log).toHaveBeenCalledWith('Restore desktop OAuth panel error:', 'Failed to show main window: gone')
  })

  it('a failed cancel request clears the cancelling state and passes the failure on', async () => {
    shell.on('cancelSignIn', () => {
      throw 'no pending authorization'
    })
    const running = runInSignInPanel(signIn)
    await vi.waitFor(() => expect(signInPanelState.visible).toBe(true))
    await expect(cancelSignInPanel()).rejects.toBe('no pending authorization')
    expect(signInPanelState.cancelling).toBe(false)
    rejectSignIn('Failed to exchange the code: 500')
    await expect(running).rejects.toBe('Failed to exchange the code: 500')
  })

  it('a run started while the previous one still restores the window keeps its panel and its cancel', async () => {
    let finishRestore!: () => void
    shell.on('restoreSignInPanel', () => new Promise<null>((resolve) => (finishRestore = () => resolve(null))))
    const first = runInSignInPanel(async () => 'first')
    await vi.waitFor(() => expect(shell.commands()).toContain('restoreSignInPanel'))

    // The second press comes while the first run is still putting the window back.
    const second = runInSignInPanel(signIn)
    await new Promise((resolve) => setTimeout(resolve, 0))
    shell.on('restoreSignInPanel', () => null)
    finishRestore()
    await expect(first).resolves.toEqual({ cancelled: false, value: 'first' })
    await vi.waitFor(() => expect(shell.commands()).toHaveLength(3))

    // The window was put back before it became the panel again, and the new run owns the panel.
    expect(shell.commands()).toEqual(['showSignInPanel', 'restoreSignInPanel', 'showSignInPanel'])
    expect(signInPanelState.visible).toBe(true)
    await cancelSignInPanel()
    await expect(second).resolves.toEqual({ cancelled: true })
    expect(shell.commands().at(-1)).toBe('restoreSignInPanel')
  })
})

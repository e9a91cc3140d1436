import { describe, expect, it, vi } from 'vitest'
import { GoogleAuthError } from './googleIdentity/errors'
import type { PanelOutcome } from '../../bridge/signInPanel'
import type { SignedInReply } from './desktopGoogle'
import { createGoogleSignIn, type GoogleSignInEnv } from './googleSignIn'

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

function setup(desktop: boolean) {
  const runs: Array<ReturnType<typeof deferred<PanelOutcome<SignedInReply>>>> = []
  const env = {
    isDesktop: vi.fn(async () => desktop),
    desktopSignIn: vi.fn(() => {
      const run = deferred<PanelOutcome<SignedInReply>>()
      runs.push(run)
      return run.promise
    }),
    cancelDesktop: vi.fn(async () => true as unknown),
    browserSignIn: vi.fn(async (_onSigned: () => void): Promise<void> => {}),
    completeSignIn: vi.fn(async (): Promise<void> => {}),
    signed: vi.fn(),
    log: vi.fn(),
  } satisfies GoogleSignInEnv
  const panel = createGoogleSignIn(env)
  return { env, panel, runs }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))
const signedIn = { cancelled: false, value: { access_token: 'tok', user: { token: 'u1' } } } as const

describe('Google panel, desktop', () => {
  it('completes the sign-in as "google" and signals once', async () => {
    const h = setup(true)
    const started = h.panel.start()
    await flush()
    expect(h.panel.state).toMatchObject({ running: true, desktop: true })
    h.runs[0]!.resolve(signedIn)
    await started
    expect(h.env.completeSignIn).toHaveBeenCalledWith({ accessToken: 'tok', user: { token: 'u1' }, method: 'google' })
    expect(h.env.signed).toHaveBeenCalledOnce()
    expect(h.panel.state.running).toBe(false)
  })

  it('ignores presses while running', async () => {
    const h = setup(true)
    void h.panel.start()
    void h.panel.start()
    await flush()
    expect(h.env.desktopSignIn).toHaveBeenCalledOnce()
  })

  it('a cancelled run ends silently', async () => {
    const h = setup(true)
    const started = h.panel.start()
    await flush()
    h.runs[0]!.resolve({ cancelled: true })
    await started
    expect(h.panel.state).toMatchObject({ running: false, error: null })
    expect(h.env.completeSignIn).not.toHaveBeenCalled()
    expect(h.env.log).not.toHaveBeenCalled()
  })

  it.each([
    ['a text mentioning cancel, without the user cancelling', 'OAuth authorization was cancelled'],
    ['an Error', new Error('Desktop authorization failed: user cancelled')],
    ['another failure', 'Failed to open browser: no handler'],
  ])('a failure with %s shows the desktop error', async (_, failure) => {
    const h = setup(true)
    const started = h.panel.start()
    await flush()
    h.runs[0]!.reject(failure)
    await started
    expect(h.panel.state.error).toBe('auth.google.desktopFailed')
    expect(h.panel.state.running).toBe(false)
    expect(h.env.log).toHaveBeenCalledWith('Desktop Google sign-in error:', failure)
  })

  it('cancel ends silently, a late reply of that attempt changes nothing, and the next press starts anew', async () => {
    const h = setup(true)
    const first = h.panel.start()
    await flush()
    await h.panel.cancel()
    expect(h.env.cancelDesktop).toHaveBeenCalledOnce()
    expect(h.panel.state).toMatchObject({ running: false, cancelling: false, error: null })

    const second = h.panel.start()
    await flush()
    expect(h.env.desktopSignIn).toHaveBeenCalledTimes(2)
    // The abandoned attempt answers late, first with a success and then the new one fails.
    h.runs[0]!.resolve(signedIn)
    await first
    expect(h.env.completeSignIn).not.toHaveBeenCalled()
    expect(h.env.signed).not.toHaveBeenCalled()
    expect(h.panel.state.running).toBe(true)

    h.runs[1]!.reject('Failed to open browser: none')
    await second
    expect(h.panel.state.error).toBe('auth.google.desktopFailed')
  })

  it('a late failure of an abandoned attempt leaves the new attempt untouched', async () => {
    const h = setup(true)
    const first = h.panel.start()
    await flush()
    await h.panel.cancel()
    void h.panel.start()
    await flush()
    h.runs[0]!.reject('Desktop authorization callback was disconnected')
    await first
    expect(h.panel.state).toMatchObject({ running: true, error: null })
    expect(h.env.log).not.toHaveBeenCalled()
  })

  it('a failed cancel shows its message, is logged, and still returns to the button', async () => {
    const h = setup(true)
    h.env.cancelDesktop.mockRejectedValueOnce('Google authorization session lock poisoned')
    void h.panel.start()
    await flush()
    await h.panel.cancel()
    expect(h.env.log).toHaveBeenCalledWith(
      'Cancel desktop Google sign-in error:',
      'Google authorization session lock poisoned',
    )
    expect(h.panel.state).toMatchObject({ running: false, error: 'auth.google.cancelFailed' })
  })

  it('leaving the panel cancels a running sign-in and drops its reply', async () => {
    const h = setup(true)
    const started = h.panel.start()
    await flush()
    h.panel.dispose()
    expect(h.env.cancelDesktop).toHaveBeenCalledOnce()
    h.runs[0]!.resolve(signedIn)
    await started
    expect(h.env.completeSignIn).not.toHaveBeenCalled()

    const idle = setup(true)
    idle.panel.dispose()
    expect(idle.env.cancelDesktop).not.toHaveBeenCalled()
  })

  it('waits for host detection before choosing the flow', async () => {
    const h = setup(true)
    const host = deferred<boolean>()
    h.env.isDesktop.mockReturnValueOnce(host.promise)
    void h.panel.start()
    await flush()
    expect(h.env.desktopSignIn).not.toHaveBeenCalled()
    expect(h.env.browserSignIn).not.toHaveBeenCalled()
    host.resolve(true)
    await flush()
    expect(h.env.desktopSignIn).toHaveBeenCalledOnce()
  })
})

describe('Google panel, browser', () => {
  it('signals through the continuation and has no cancel', async () => {
    const h = setup(false)
    h.env.browserSignIn.mockImplementation(async (onSigned) => onSigned())
    await h.panel.start()
    expect(h.env.signed).toHaveBeenCalledOnce()
    expect(h.env.desktopSignIn).not.toHaveBeenCalled()
    await h.panel.cancel()
    expect(h.env.cancelDesktop).not.toHaveBeenCalled()
  })

  it.each([
    ['a closed popup', new GoogleAuthError('closed', undefined, 'popup_closed'), null],
    ['a popup closed by the user', new GoogleAuthError('closed', 'popup_closed_by_user'), null],
    ['a popup that could not open', new GoogleAuthError('x', undefined, 'popup_failed_to_open'), 'auth.google.failed'],
    ['a refused sign-in', new Error('Google sign-in failed'), 'auth.google.failed'],
    ['a text mentioning cancel', new Error('cancelled'), 'auth.google.failed'],
  ])('%s gives error %s', async (_, failure, error) => {
    const h = setup(false)
    h.env.browserSignIn.mockRejectedValueOnce(failure)
    await h.panel.start()
    expect(h.panel.state.error).toBe(error)
    if (error) expect(h.env.log).toHaveBeenCalledWith('Google sign-in error:', failure)
  })
})

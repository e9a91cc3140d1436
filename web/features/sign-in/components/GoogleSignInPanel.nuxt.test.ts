import { mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient, ApiReply } from '~~/api/client'
import type { CodeClientConfig } from '../googleIdentity/script'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import { resetHostDetection } from '~~/bridge/host'
import { FakeShell } from '~~/bridge/testing'
import GoogleSignInPanel from './GoogleSignInPanel.vue'

let original: SessionServices
let posts: Array<{ path: string; body: Record<string, unknown> }>
let reply: ApiReply<unknown>

beforeEach(() => {
  original = sessionServices()
  posts = []
  reply = { code: 0, msg: '', data: { access_token: 'tok', user: { token: 'u1' } } }
  const api = {
    ...original.api,
    post: async (path: string, body: Record<string, unknown>) => {
      posts.push({ path, body })
      return reply
    },
  } as ApiClient
  provideSessionServices({ ...original, api })
})

afterEach(() => {
  provideSessionServices(original)
  resetHostDetection()
  localStorage.removeItem('jwt-token')
  delete (globalThis as { google?: unknown }).google
})

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
}

describe('Google panel in the desktop host', () => {
  let shell: FakeShell
  let uninstall: () => void
  let fail: (error: unknown) => void

  beforeEach(() => {
    resetHostDetection()
    shell = new FakeShell()
      .on('showSignInPanel', () => null)
      .on('restoreSignInPanel', () => null)
      .on('webAuthorize', () => new Promise((_, reject) => (fail = reject)))
      .on('cancelSignIn', () => {
        fail('Desktop authorization callback was disconnected')
        return true
      })
    uninstall = shell.install()
  })
  afterEach(() => uninstall())

  it('shows a spinner and "Cancel sign-in" while running; cancel returns to the button without an error', async () => {
    const panel = await mountSuspended(GoogleSignInPanel)
    await panel.get('[data-testid="google-signin"]').trigger('click')
    await vi.waitFor(() => expect(shell.commands()).toContain('webAuthorize'))
    await settle()
    expect(panel.find('[data-testid="google-signin"]').exists()).toBe(false)
    expect(panel.find('[data-testid="google-spinner"]').exists()).toBe(true)
    expect(panel.get('[data-testid="google-cancel"]').text()).toBe('Cancel sign-in')

    await panel.get('[data-testid="google-cancel"]').trigger('click')
    await settle()
    expect(shell.commands()).toContain('cancelSignIn')
    expect(panel.find('[data-testid="google-signin"]').exists()).toBe(true)
    expect(panel.find('[data-testid="google-error"]').exists()).toBe(false)
    expect(panel.emitted('signed')).toBeUndefined()
  })

  it('a failed sign-in shows its error text; leaving the panel cancels a running one', async () => {
    const panel = await mountSuspended(GoogleSignInPanel)
    await panel.get('[data-testid="google-signin"]').trigger('click')
    await vi.waitFor(() => expect(shell.commands()).toContain('webAuthorize'))
    fail('Failed to open browser: no handler')
    await settle()
    expect(panel.get('[data-testid="google-error"]').text()).toBe('Sign in failed, please try again.')

    await panel.get('[data-testid="google-signin"]').trigger('click')
    await vi.waitFor(() => expect(shell.commands().filter((c) => c === 'webAuthorize')).toHaveLength(2))
    expect(panel.find('[data-testid="google-error"]').exists()).toBe(false)
    panel.unmount()
    await vi.waitFor(() => expect(shell.commands()).toContain('cancelSignIn'))
  })

  it('exchanges the hand-off code and signals once signed in', async () => {
    shell.on('webAuthorize', () => ({ code: 'hand-off', code_verifier: 'v' }))
    const panel = await mountSuspended(GoogleSignInPanel)
    await panel.get('[data-testid="google-signin"]').trigger('click')
    await vi.waitFor(() => expect(panel.emitted('signed')).toHaveLength(1))
    expect(posts[0]).toMatchObject({
      path: '/api/auth/desktop/exchange',
      body: { code: 'hand-off', code_verifier: 'v' },
    })
    expect(localStorage.getItem('jwt-token')).toBe('tok')
  })
})

describe('Google panel in a browser', () => {
  let answer: (config: CodeClientConfig) => void

  beforeEach(() => {
    ;(globalThis as { google?: unknown }).google = {
      accounts: { oauth2: { initCodeClient: (config: CodeClientConfig) => ({ requestCode: () => answer(config) }) } },
    }
  })

  it('signs in with the popup code and signals', async () => {
    answer = (config) => config.callback({ code: 'g-code' })
    const panel = await mountSuspended(GoogleSignInPanel)
    await panel.get('[data-testid="google-signin"]').trigger('click')
    await vi.waitFor(() => expect(panel.emitted('signed')).toHaveLength(1))
    expect(posts[0]).toMatchObject({
      path: '/api/auth/sign-in-with-google',
      body: { code: 'g-code', redirect_uri: window.location.origin, calendar: false },
    })
    expect(panel.find('[data-testid="google-cancel"]').exists()).toBe(false)
  })

  it('a closed popup ends silently; a refused sign-in shows the error text', async () => {
    answer = (config) => config.error_callback({ type: 'popup_closed' })
    const panel = await mountSuspended(GoogleSignInPanel)
    await panel.get('[data-testid="google-signin"]').trigger('click')
    await settle()
    expect(panel.find('[data-testid="google-error"]').exists()).toBe(false)
    expect(panel.find('[data-testid="google-signin"]').exists()).toBe(true)

    answer = (config) => config.callback({ code: 'g-code' })
    reply = { code: 1005, msg: 'unavailable', data: null }
    await panel.get('[data-testid="google-signin"]').trigger('click')
    await vi.waitFor(() => expect(panel.find('[data-testid="google-error"]').exists()).toBe(true))
    expect(panel.get('[data-testid="google-error"]').text()).toBe('Sign in failed, please try again')
    expect(panel.emitted('signed')).toBeUndefined()
  })
})

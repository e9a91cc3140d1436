// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetHostDetection } from '../../bridge/host'
import { cancelSignInPanel } from '../../bridge/signInPanel'
import { FakeShell } from '../../bridge/testing'
import type { ApiClient, ApiReply } from '../../api/client'
import { provideSessionServices } from '../../api/services'
import { resetSessionCaches } from '../../api/session'
import { MemoryStore } from '../../api/testing'
import { authorizeGoogleDesktop, desktopGoogleSignIn, oauthPageCopy } from './desktopGoogle'

const SCOPE =
  'openid email profile https://www.googleapis.com/auth/calendar.calendarlist.readonly https://www.googleapis.com/auth/calendar.events.readonly'

let shell: FakeShell
let uninstall: () => void
let exchange: ApiReply<unknown>
const posts: Array<[string, Record<string, unknown>]> = []

beforeEach(() => {
  resetHostDetection()
  resetSessionCaches()
  posts.length = 0
  exchange = { code: 0, msg: '', data: { access_token: 'tok', user: { token: 'u1' } } }
  const api = {
    post: vi.fn(async (path: string, body: Record<string, unknown>) => {
      posts.push([path, body])
      return exchange
    }),
  } as unknown as ApiClient
  const analytics = { track: vi.fn(), identify: vi.fn(), clear: vi.fn() }
  provideSessionServices({ api, analytics, openLogin: vi.fn(), store: () => new MemoryStore(), log: vi.fn() })
  shell = new FakeShell()
    .on('showSignInPanel', () => null)
    .on('restoreSignInPanel', () => null)
    .on('webAuthorize', () => ({
      code: 'hand-off',
      code_verifier: 'verifier',
      redirect_uri: 'skivra://auth-callback',
    }))
    .on('googleAuthorize', () => ({ code: 'c', code_verifier: 'v', redirect_uri: 'http://127.0.0.1:4711' }))
    .on('cancelSignIn', () => true)
  uninstall = shell.install()
})

afterEach(() => uninstall())

describe('desktop Google sign-in', () => {
  it('runs the hand-off inside the panel and exchanges its code at the service', async () => {
    const signed = await desktopGoogleSignIn({ clientId: 'cid', desktopAuthorizeBaseUrl: 'https://site.test/app/' })
    expect(signed).toEqual({ cancelled: false, value: { access_token: 'tok', user: { token: 'u1' } } })
    expect(shell.calls).toEqual([
      ['showSignInPanel', {}],
      ['webAuthorize', { clientId: 'cid', redirectUri: 'https://site.test/desktop-authorize', scope: SCOPE }],
      ['restoreSignInPanel', {}],
    ])
    expect(posts).toHaveLength(1)
    expect(posts[0]![0]).toBe('/api/auth/desktop/exchange')
    expect(posts[0]![1]).toMatchObject({ code: 'hand-off', code_verifier: 'verifier', client_info: expect.any(Object) })
  })

  it('fails without a client id before asking the shell, and on a refused exchange', async () => {
    await expect(desktopGoogleSignIn({ clientId: '', desktopAuthorizeBaseUrl: 'https://site.test' })).rejects.toThrow(
      'Google sign-in client id is missing',
    )
    expect(shell.calls).toEqual([])
    exchange = { code: 1001, msg: 'expired', data: null }
    await expect(
      desktopGoogleSignIn({ clientId: 'cid', desktopAuthorizeBaseUrl: 'https://site.test' }),
    ).rejects.toThrow('Sign in failed, please try again.')
  })

  it('a cancel from the panel is the cancelled outcome, and nothing is exchanged', async () => {
    let fail!: (error: unknown) => void
    shell.on('webAuthorize', () => new Promise((_, reject) => (fail = reject)))
    shell.on('cancelSignIn', () => {
      fail('Desktop authorization callback was disconnected')
      return true
    })
    const running = desktopGoogleSignIn({ clientId: 'cid', desktopAuthorizeBaseUrl: 'https://site.test' })
    await vi.waitFor(() => expect(shell.commands()).toContain('webAuthorize'))
    await cancelSignInPanel()
    await expect(running).resolves.toEqual({ cancelled: true })
    expect(posts).toEqual([])
  })
})

describe('Google authorization with the local result page', () => {
  it('asks for offline access with consent and the page texts, inside the panel', async () => {
    const copy = oauthPageCopy((key) => `de:${key}`)
    const result = await authorizeGoogleDesktop({ clientId: 'cid', scope: SCOPE, copy })
    expect(result).toEqual({
      cancelled: false,
      value: { code: 'c', code_verifier: 'v', redirect_uri: 'http://127.0.0.1:4711' },
    })
    expect(shell.calls[1]).toEqual([
      'googleAuthorize',
      {
        clientId: 'cid',
        scope: SCOPE,
        accessType: 'offline',
        prompt: 'consent',
        includeGrantedScopes: true,
        copy: {
          successTitle: 'de:auth.oauthSuccessTitle',
          successHeading: 'de:auth.oauthSuccessHeading',
          successBody: 'de:auth.oauthSuccessBody',
          failureTitle: 'de:auth.oauthFailureTitle',
          failureHeading: 'de:auth.oauthFailureHeading',
          failureBody: 'de:auth.oauthFailureBody',
        },
      },
    ])
    expect(shell.commands().at(-1)).toBe('restoreSignInPanel')
  })

  it('uses English for a missing message (the key comes back) or a failing lookup', () => {
    const copy = oauthPageCopy((key) => {
      if (key === 'auth.oauthFailureHeading') throw new Error('no locale')
      return key === 'auth.oauthSuccessBody' ? 'Fenster schließen' : key
    })
    expect(copy).toEqual({
      successTitle: 'Sign-in complete',
      successHeading: 'Sign-in complete',
      successBody: 'Fenster schließen',
      failureTitle: 'Authorization failed',
      failureHeading: 'Authorization was not completed',
      failureBody: 'You can close this window and return to the app.',
    })
  })
})

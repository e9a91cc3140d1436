// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetHostDetection } from '../../bridge/host'
import { cancelOAuthPanel, OAUTH_CANCELLED } from '../../bridge/oauthPanel'
import { FakeShell } from '../../bridge/testing'
import type { ApiClient, ApiReply } from '../client'
import { provideSessionServices } from '../services'
import { resetSessionCaches } from '../session'
import { MemoryStore } from '../testing'
import {
  authorizeGoogleDesktop,
  cancelDesktopGoogle,
  desktopGoogleSignIn,
  isCancellation,
  oauthPageCopy,
} from './desktopGoogle'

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
    .on('show_desktop_oauth_panel', () => null)
    .on('restore_desktop_oauth_panel', () => null)
    .on('desktop_web_authorize', () => ({
      code: 'hand-off',
      code_verifier: 'verifier',
      redirect_uri: 'skivra://auth-callback',
    }))
    .on('google_oauth_desktop', () => ({ code: 'c', code_verifier: 'v', redirect_uri: 'http://127.0.0.1:4711' }))
    .on('cancel_google_oauth_desktop', () => true)
  uninstall = shell.install()
})

afterEach(() => uninstall())

describe('desktop Google sign-in', () => {
  it('runs the hand-off inside the panel and exchanges its code at the service', async () => {
    const signed = await desktopGoogleSignIn({ clientId: 'cid', desktopAuthorizeBaseUrl: 'https://site.test/app/' })
    expect(signed).toEqual({ access_token: 'tok', user: { token: 'u1' } })
    expect(shell.calls).toEqual([
      ['show_desktop_oauth_panel', {}],
      ['desktop_web_authorize', { clientId: 'cid', redirectUri: 'https://site.test/desktop-authorize', scope: SCOPE }],
      ['restore_desktop_oauth_panel', {}],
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

  it('a cancel from the panel view surfaces as a cancellation', async () => {
    let fail!: (error: unknown) => void
    shell.on('desktop_web_authorize', () => new Promise((_, reject) => (fail = reject)))
    shell.on('cancel_google_oauth_desktop', () => {
      fail('Desktop authorization callback was disconnected')
      return true
    })
    const running = desktopGoogleSignIn({ clientId: 'cid', desktopAuthorizeBaseUrl: 'https://site.test' })
    await vi.waitFor(() => expect(shell.commands()).toContain('desktop_web_authorize'))
    await cancelOAuthPanel()
    const error = await running.catch((e: unknown) => e)
    expect(error).toBe(OAUTH_CANCELLED)
    expect(isCancellation(error)).toBe(true)
  })

  it('cancel asks the shell directly', async () => {
    await expect(cancelDesktopGoogle()).resolves.toBe(true)
    expect(shell.commands()).toEqual(['cancel_google_oauth_desktop'])
  })
})

describe('Google authorization with the local result page', () => {
  it('asks for offline access with consent and the page texts, inside the panel', async () => {
    const copy = oauthPageCopy((key) => `de:${key}`)
    const result = await authorizeGoogleDesktop({ clientId: 'cid', scope: SCOPE, copy })
    expect(result).toEqual({ code: 'c', code_verifier: 'v', redirect_uri: 'http://127.0.0.1:4711' })
    expect(shell.calls[1]).toEqual([
      'google_oauth_desktop',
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
    expect(shell.commands().at(-1)).toBe('restore_desktop_oauth_panel')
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

// @vitest-environment happy-dom
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient, ApiReply } from '../../../api/client'
import { provideSessionServices } from '../../../api/services'
import { resetSessionCaches } from '../../../api/session'
import { MemoryStore } from '../../../api/testing'
import {
  CODE_CLIENT_UNAVAILABLE,
  connectGoogleCalendarWeb,
  isPopupClosed,
  requestGoogleAuthCode,
  submitGoogleSignInCode,
} from './index'
import { loadGoogleIdentityScript, resetGoogleIdentityScript, type CodeClientConfig } from './script'

const SETTINGS = { clientId: 'skivra-local', src: 'http://127.0.0.1:8787/gsi/client' }
const CALENDAR =
  'openid email profile https://www.googleapis.com/auth/calendar.calendarlist.readonly https://www.googleapis.com/auth/calendar.events.readonly'

type Global = { google?: unknown }
let configs: CodeClientConfig[] = []
/** What Google's popup answers to the next requestCode. */
let answer: (config: CodeClientConfig) => void

function installGoogle() {
  ;(globalThis as Global).google = {
    accounts: {
      oauth2: {
        initCodeClient: (config: CodeClientConfig) => {
          configs.push(config)
          return { requestCode: () => answer(config) }
        },
      },
    },
  }
}

beforeEach(() => {
  configs = []
  answer = (config) => config.callback({ code: 'g-code' })
  resetGoogleIdentityScript()
  resetSessionCaches()
  window.history.replaceState(null, '', '/login')
})
afterEach(() => {
  delete (globalThis as Global).google
})

/** A document that records the scripts added to it. */
function fakeDocument() {
  const scripts: Array<{ src: string; onload?: () => void; onerror?: () => void; remove: () => void }> = []
  const doc = {
    createElement: () => ({ remove: vi.fn() }),
    head: { appendChild: (s: (typeof scripts)[number]) => scripts.push(s) },
  }
  return { doc: doc as unknown as Document, scripts }
}

describe("Google's identity script", () => {
  it('is added once for any number of callers; a failed load is tried again next time', async () => {
    const { doc, scripts } = fakeDocument()
    const a = loadGoogleIdentityScript(SETTINGS.src, doc)
    const b = loadGoogleIdentityScript(SETTINGS.src, doc)
    expect(scripts).toHaveLength(1)
    expect(scripts[0]!.src).toBe(SETTINGS.src)
    scripts[0]!.onerror!()
    await expect(a).rejects.toThrow('could not be loaded')
    await expect(b).rejects.toThrow('could not be loaded')
    expect(scripts[0]!.remove).toHaveBeenCalled()

    const c = loadGoogleIdentityScript(SETTINGS.src, doc)
    expect(scripts).toHaveLength(2)
    scripts[1]!.onload!()
    await expect(c).resolves.toBeUndefined()
  })

  it('is not added again once Google is on the page', async () => {
    installGoogle()
    const { doc, scripts } = fakeDocument()
    await loadGoogleIdentityScript(SETTINGS.src, doc)
    expect(scripts).toHaveLength(0)
  })
})

describe('authorization code from the popup', () => {
  it('asks for sign-in scopes only, redirecting to the page origin', async () => {
    installGoogle()
    await expect(requestGoogleAuthCode(SETTINGS)).resolves.toBe('g-code')
    expect(configs[0]).toMatchObject({
      client_id: 'skivra-local',
      scope: 'openid email profile',
      ux_mode: 'popup',
      redirect_uri: window.location.origin,
      include_granted_scopes: false,
    })
    expect(configs[0]).not.toHaveProperty('prompt')
    expect(configs[0]).not.toHaveProperty('access_type')
  })

  it('with the calendar: calendar scopes, granted scopes, consent and offline access', async () => {
    installGoogle()
    await expect(connectGoogleCalendarWeb(SETTINGS)).resolves.toEqual({
      code: 'g-code',
      redirect_uri: window.location.origin,
    })
    expect(configs[0]).toMatchObject({
      scope: CALENDAR,
      include_granted_scopes: true,
      prompt: 'consent',
      access_type: 'offline',
    })
  })

  it.each([
    ['the popup closed', (c: CodeClientConfig) => c.error_callback({ type: 'popup_closed' }), true],
    ['the user closed it', (c: CodeClientConfig) => c.callback({ error: 'popup_closed_by_user' }), true],
    ['the popup was blocked', (c: CodeClientConfig) => c.error_callback({ type: 'popup_failed_to_open' }), false],
    ['access was denied', (c: CodeClientConfig) => c.callback({ error: 'access_denied' }), false],
    ['no code came', (c: CodeClientConfig) => c.callback({}), false],
  ])('fails when %s (closed popup: %s)', async (_, reply, closed) => {
    installGoogle()
    answer = reply
    const error = await requestGoogleAuthCode(SETTINGS).catch((e: unknown) => e)
    expect(error).toBeInstanceOf(Error)
    expect(isPopupClosed(error)).toBe(closed)
  })

  it('fails without a client id or without the code client', async () => {
    await expect(requestGoogleAuthCode({ ...SETTINGS, clientId: '' })).rejects.toThrow(
      'Google sign-in client id is missing',
    )
    ;(globalThis as Global).google = { accounts: { oauth2: {} } }
    await expect(requestGoogleAuthCode(SETTINGS)).rejects.toThrow(CODE_CLIENT_UNAVAILABLE)
  })
})

describe('sign-in with the code', () => {
  function services(reply: ApiReply<unknown>) {
    const store = new MemoryStore()
    const api = { post: vi.fn(async () => reply), useToken: vi.fn() } as unknown as ApiClient
    const analytics = { track: vi.fn(), identify: vi.fn(), clear: vi.fn() }
    provideSessionServices({ api, analytics, openLogin: vi.fn(), store: () => store, log: vi.fn() })
    return { api, store, analytics }
  }

  it('posts code, page origin and calendar, then completes the sign-in with the continuation', async () => {
    setActivePinia(createPinia())
    const s = services({ code: 0, msg: '', data: { access_token: 'tok', user: { token: 'u1' } } })
    const onSigned = vi.fn()
    await submitGoogleSignInCode('g-code', { onSigned })
    expect(s.api.post).toHaveBeenCalledWith(
      '/api/auth/sign-in-with-google',
      expect.objectContaining({ code: 'g-code', redirect_uri: window.location.origin, calendar: false }),
    )
    expect(s.store.getItem('jwt-token')).toBe('tok')
    expect(s.analytics.track).toHaveBeenCalledWith('login', { method: 'google' })
    expect(onSigned).toHaveBeenCalledOnce()
  })

  it('fails with "Google sign-in failed" on a refused reply and stores nothing', async () => {
    const s = services({ code: 1005, msg: 'unavailable', data: null })
    await expect(submitGoogleSignInCode('g-code', { calendar: true })).rejects.toThrow('Google sign-in failed')
    expect(s.store.getItem('jwt-token')).toBeNull()
  })
})

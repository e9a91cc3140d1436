// @vitest-environment happy-dom
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient } from './client'
import { sessionHooks } from './hooks'
import { provideSessionServices } from './services'
import { captureAttribution, completeSignIn, postWithClientInfo, resetSessionCaches, SIGNED_IN_EVENT } from './session'
import { MemoryStore } from './testing'

function setup() {
  const store = new MemoryStore()
  const posts: Array<[string, unknown]> = []
  const api = {
    post: vi.fn(async (path: string, body: unknown) => {
      posts.push([path, body])
      return { code: 0, msg: '', data: { token: 'u1', workspaces: [] } }
    }),
    useToken: vi.fn(),
  } as unknown as ApiClient
  const analytics = { track: vi.fn(), identify: vi.fn(), clear: vi.fn() }
  const log = vi.fn()
  provideSessionServices({ api, analytics, openLogin: vi.fn(), store: () => store, log })
  setActivePinia(createPinia())
  return { store, posts, api, analytics, log }
}

describe('sign-in completion', () => {
  beforeEach(() => resetSessionCaches())

  it('stores the token, announces it, loads the user, reports the login and hands over guest uploads', async () => {
    const h = setup()
    const order: string[] = []
    const announced = vi.fn(() => order.push('event'))
    window.addEventListener(SIGNED_IN_EVENT, announced)
    const off = sessionHooks.signedIn.add(() => {
      order.push('hand-over')
    })
    await completeSignIn({
      accessToken: 'tok',
      user: { token: 'u1', email: 'a@b.test' },
      method: 'email-otp',
      onSigned: () => {
        order.push('continuation')
      },
    })
    off()
    window.removeEventListener(SIGNED_IN_EVENT, announced)
    expect(h.store.getItem('jwt-token')).toBe('tok')
    expect(h.api.useToken).toHaveBeenCalledWith('tok')
    expect(h.posts.map(([p]) => p)).toEqual(['/api/auth/me'])
    expect(h.analytics.identify).toHaveBeenCalledWith({ token: 'u1', email: 'a@b.test' })
    expect(h.analytics.track).toHaveBeenCalledWith('login', { method: 'email-otp' })
    expect(order).toEqual(['event', 'continuation', 'hand-over'])
  })

  it('logs a failed guest hand-over and never throws it at the sign-in page', async () => {
    const h = setup()
    const off = sessionHooks.signedIn.add(() => Promise.reject(new Error('sync failed')))
    await expect(completeSignIn({ accessToken: 't', method: 'google' })).resolves.toBeUndefined()
    off()
    expect(h.log).toHaveBeenCalledWith('Guest upload hand-over failed', expect.any(Error))
  })

  it('sends the client information once built, with the first touch of this browser', async () => {
    const h = setup()
    window.history.replaceState(null, '', '/login?gclid=G9&utm_source=ads')
    await captureAttribution(false)
    await postWithClientInfo('/api/auth/get-code', { email: 'a@b.test' })
    await postWithClientInfo('/api/auth/sign-in-with-code', { email: 'a@b.test', code: '1' })
    const [first, second] = h.posts.map(([, body]) => body as { client_info: Record<string, unknown> })
    expect(first!.client_info).toBe(second!.client_info)
    expect(first!.client_info).toMatchObject({
      attribution: { version: 1, first_touch: { gclid: 'G9', fbclid: null } },
      page: { pathname: '/login', search: '?gclid=G9&utm_source=ads' },
      utm: { utm_source: 'ads' },
    })
    expect(first).toMatchObject({ email: 'a@b.test' })
  })

  it('sends the interface language of the page, and none when the page has none', async () => {
    const h = setup()
    document.documentElement.lang = 'de'
    await postWithClientInfo('/api/auth/sign-in-with-code', { email: 'a@b.test', code: '1' })
    document.documentElement.removeAttribute('lang')
    await postWithClientInfo('/api/auth/sign-in-with-code', { email: 'a@b.test', code: '1' })
    const [german, unmarked] = h.posts.map(([, body]) => body as Record<string, unknown>)
    expect(german).toMatchObject({ language: 'de' })
    expect(unmarked!.language).toBeUndefined()
  })

  it('captures no attribution in the desktop host', async () => {
    const h = setup()
    window.history.replaceState(null, '', '/login?fbclid=F1')
    await captureAttribution(true)
    expect(h.store.getItem('attribution')).toBeNull()
  })
})

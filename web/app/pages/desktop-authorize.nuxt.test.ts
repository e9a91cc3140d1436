import { mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { ApiClient, ApiReply } from '~~/api/client'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import DesktopAuthorizePage from './desktop-authorize.vue'

let original: SessionServices
let posts: Array<{ path: string; body: Record<string, unknown> }>
let reply: () => Promise<ApiReply<unknown>>
let assign: Mock<(url: string | URL) => void>

const state = Buffer.from(JSON.stringify({ desktop_state: 'ds1', code_challenge: 'ch1' })).toString('base64url')

beforeEach(() => {
  original = sessionServices()
  posts = []
  reply = async () => ({
    code: 0,
    msg: '',
    data: { access_token: 'tok', user: { token: 'u1' }, desktop_authorization: { code: 'dc1', state: 'ds1' } },
  })
  const api = {
    ...original.api,
    post: async (path: string, body: Record<string, unknown>) => {
      posts.push({ path, body })
      return reply()
    },
  } as ApiClient
  provideSessionServices({ ...original, api })
  assign = vi.fn<(url: string | URL) => void>()
  vi.spyOn(window.location, 'assign').mockImplementation(assign)
})

afterEach(() => {
  vi.restoreAllMocks()
  provideSessionServices(original)
  localStorage.removeItem('jwt-token')
  window.history.replaceState(null, '', '/')
})

describe('hand-off page', () => {
  it('works, signs in, then sends the browser to the app and offers the link', async () => {
    let answer!: () => void
    const replied = new Promise<void>((resolve) => (answer = resolve))
    const normal = reply
    reply = async () => {
      await replied
      return normal()
    }
    window.history.replaceState(null, '', `/desktop-authorize?state=${state}&code=g1&scope=email`)
    const page = await mountSuspended(DesktopAuthorizePage)
    expect(page.find('[data-testid="handoff-working"]').exists()).toBe(true)
    expect(page.find('[data-testid="handoff-done"]').exists()).toBe(false)
    answer()

    await vi.waitFor(() => expect(page.find('[data-testid="handoff-done"]').exists()).toBe(true))
    const redirect = 'skivra://auth-callback?code=dc1&state=ds1'
    expect(assign).toHaveBeenCalledWith(redirect)
    expect(posts[0]).toMatchObject({
      path: '/api/auth/sign-in-with-google',
      body: { code: 'g1', redirect_uri: `${window.location.origin}/desktop-authorize`, platform: 'desktop' },
    })
    expect(localStorage.getItem('jwt-token')).toBe('tok')
    expect(page.text()).toContain('Opening Skivra...')
    expect(page.text()).toContain('Your browser should now prompt you to open the app. Nothing happened?')
    const link = page.get('[data-testid="handoff-open"]')
    expect(link.text()).toBe('Click here to open')
    expect(link.attributes('href')).toBe(redirect)
  })

  it('a malformed state ends on the final view with a disabled link and goes nowhere', async () => {
    window.history.replaceState(null, '', '/desktop-authorize?state=%%%&code=g1')
    const page = await mountSuspended(DesktopAuthorizePage)
    await vi.waitFor(() => expect(page.find('[data-testid="handoff-done"]').exists()).toBe(true))
    const link = page.get('[data-testid="handoff-open"]')
    expect(link.attributes('href')).toBeUndefined()
    expect(link.attributes('disabled')).toBeDefined()
    expect(assign).not.toHaveBeenCalled()
    expect(posts).toEqual([])
  })
})

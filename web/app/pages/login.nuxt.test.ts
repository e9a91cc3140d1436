import { mockNuxtImport, mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient, ApiReply } from '~~/api/client'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import LoginPage from './login.vue'

const { navigate } = vi.hoisted(() => ({ navigate: vi.fn() }))
mockNuxtImport('navigateTo', () => navigate)

let original: SessionServices
let region: string
let replies: Record<string, ApiReply<unknown>>

beforeEach(() => {
  original = sessionServices()
  region = useRuntimeConfig().public.region
  navigate.mockReset()
  replies = {
    '/api/auth/login': { code: 0, msg: '', data: { login_method: 'password' } },
    '/api/auth/sign-in-with-password': { code: 0, msg: '', data: { access_token: 'tok', user: { token: 'u1' } } },
  }
  const api = {
    ...original.api,
    post: async (path: string) => replies[path] ?? { code: 0, msg: '', data: null },
  } as ApiClient
  provideSessionServices({ ...original, api })
})

afterEach(() => {
  useRuntimeConfig().public.region = region
  provideSessionServices(original)
  localStorage.removeItem('jwt-token')
  window.history.replaceState(null, '', '/')
})

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
}

async function signInWithPassword(next?: string) {
  useRuntimeConfig().public.region = 'cn'
  window.history.replaceState(null, '', next === undefined ? '/login' : `/login?next=${encodeURIComponent(next)}`)
  const page = await mountSuspended(LoginPage)
  await page.get('[data-testid="email-input"]').setValue('ada@example.com')
  await page.get('form').trigger('submit')
  await vi.waitFor(() => expect(page.find('[data-testid="password-input"]').exists()).toBe(true))
  await page.get('[data-testid="password-input"]').setValue('pw')
  await page.get('form').trigger('submit')
  await vi.waitFor(() => expect(navigate).toHaveBeenCalled())
  return page
}

describe('login page', () => {
  it('shows only the Google panel in region "us"', async () => {
    useRuntimeConfig().public.region = 'us'
    const page = await mountSuspended(LoginPage)
    expect(page.find('[data-testid="google-signin"]').text()).toBe('Continue with Google')
    expect(page.find('[data-testid="email-panel"]').exists()).toBe(false)
  })

  it('in other regions shows the e-mail panel, with "Back" once past its first step', async () => {
    useRuntimeConfig().public.region = 'eu'
    const page = await mountSuspended(LoginPage)
    expect(page.find('[data-testid="google-signin"]').exists()).toBe(false)
    expect(page.find('[data-testid="email-back"]').exists()).toBe(false)
    await page.get('[data-testid="email-input"]').setValue('ada@example.com')
    await page.get('form').trigger('submit')
    await vi.waitFor(() => expect(page.find('[data-testid="email-back"]').exists()).toBe(true))
    await page.get('[data-testid="email-back"]').trigger('click')
    await settle()
    expect(page.find('[data-testid="email-back"]').exists()).toBe(false)
    expect(page.find('[data-testid="email-input"]').exists()).toBe(true)
  })

  it.each([
    ['no next', undefined, '/home'],
    ['a path with its query', '/file/t1?view=notes', '/file/t1?view=notes'],
    ['a foreign origin', 'https://evil.test/file/t1', '/home'],
    ['a scheme-relative address', '//evil.test/x', '/home'],
  ])('after signing in with %s', async (_, next, target) => {
    await signInWithPassword(next)
    expect(localStorage.getItem('jwt-token')).toBe('tok')
    expect(navigate).toHaveBeenCalledWith(target)
  })

  it('localises the target for the current locale, whatever prefix next carried', async () => {
    const i18n = useNuxtApp().$i18n as unknown as { locale: { value: string } }
    i18n.locale.value = 'de'
    try {
      await signInWithPassword('/fr/settings/profile?tab=name')
      expect(navigate).toHaveBeenCalledWith('/de/settings/profile?tab=name')
    } finally {
      i18n.locale.value = 'en'
    }
  })
})

import { mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient, ApiReply } from '~~/api/client'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import { useUserStore } from '~~/api/user'
import type { UserRecord } from '~~/api/userModel'
import PreferencePage from './preference.vue'
import ProfilePage from './profile.vue'

interface Call {
  method: string
  path: string
  body?: unknown
}

let original: SessionServices
let calls: Call[]
let replies: Map<string, ApiReply<unknown>[]>

function reply(method: string, path: string, ...next: ApiReply<unknown>[]) {
  replies.set(`${method} ${path}`, [...(replies.get(`${method} ${path}`) ?? []), ...next])
}

beforeEach(() => {
  original = sessionServices()
  calls = []
  replies = new Map()
  const answer = async (method: string, path: string, body?: unknown) => {
    calls.push(body === undefined ? { method, path } : { method, path, body })
    return replies.get(`${method} ${path}`)?.shift() ?? { code: 0, msg: '', data: null }
  }
  const api = {
    ...original.api,
    get: (path: string) => answer('GET', path),
    put: (path: string, body: unknown) => answer('PUT', path, body),
    post: (path: string, body: unknown) => answer('POST', path, body),
    request: (method: string, path: string, body?: unknown) => answer(method, path, body),
  } as ApiClient
  provideSessionServices({ ...original, api })
  useToasts().clear()
  const user = useUserStore()
  const record: UserRecord = {
    token: 'u1',
    email: 'ann@example.test',
    name: 'Ann',
    language: 'en-US',
    workspaces: [{ token: 'ws1', name: 'Acme', role: 'owner' }],
  }
  user.user = record
  user.workspaces = record.workspaces!
  user.currentWorkspaceToken = 'ws1'
})

// Pages left mounted would answer the next test's workspace changes.
const mounted: Array<{ unmount(): void }> = []
async function mount(page: typeof ProfilePage | typeof PreferencePage) {
  const wrapper = await mountSuspended(page)
  mounted.push(wrapper)
  return wrapper
}

afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  provideSessionServices(original)
  vi.restoreAllMocks()
})

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
}
const toasts = async () => {
  await settle()
  return useToasts().toasts.value.map((t) => [t.title, t.color])
}

describe('profile page', () => {
  it('shows the e-mail read-only and saves a changed name', async () => {
    const reload = vi.spyOn(useUserStore(), 'initUser').mockResolvedValue(null)
    const page = await mount(ProfilePage)
    const email = page.get('[data-testid="profile-email"]')
    expect((email.element as HTMLInputElement).value).toBe('ann@example.test')
    expect(email.attributes('readonly')).toBeDefined()
    const name = page.get('[data-testid="profile-name"]')
    const save = page.get('[data-testid="profile-name-save"]')
    expect((name.element as HTMLInputElement).value).toBe('Ann')
    expect(save.attributes('disabled')).toBeDefined()
    await name.setValue('  ')
    expect(save.attributes('disabled')).toBeDefined()
    await name.setValue(' Ann Lee ')
    expect(save.attributes('disabled')).toBeUndefined()
    // The field is labelled.
    expect(page.get(`label[for="${name.attributes('id')}"]`).text()).toBe('Name')
    await page.get('form').trigger('submit')
    await settle()
    expect(calls).toEqual([{ method: 'PUT', path: '/api/auth/profile', body: { name: 'Ann Lee' } }])
    expect(await toasts()).toEqual([['Name updated', 'success']])
    expect(reload).toHaveBeenCalledWith(true)
  })

  it('a refused name says so', async () => {
    reply('PUT', '/api/auth/profile', { code: 1000, msg: 'invalid', data: null })
    const page = await mount(ProfilePage)
    await page.get('[data-testid="profile-name"]').setValue('Bo')
    await page.get('form').trigger('submit')
    expect(await toasts()).toEqual([['Update failed, please try again later', 'error']])
  })

  it('sends a password code, counts down on the button and sets the new password', async () => {
    const page = await mount(ProfilePage)
    const card = page.get('[data-testid="password-card"]')
    const send = card.get('[data-testid="password-send-code"]')
    expect(send.text()).toBe('Send Code')
    await send.trigger('click')
    await settle()
    expect(calls).toEqual([{ method: 'POST', path: '/api/auth/get-reset-password-code' }])
    expect(send.text()).toBe('Resend (60s)')
    expect(send.attributes('disabled')).toBeDefined()
    const save = card.get('[data-testid="password-save"]')
    await card.get('[data-testid="password-code"]').setValue('123456')
    await card.get('[data-testid="password-new"]').setValue('secret1')
    await card.get('[data-testid="password-confirm"]').setValue('secret2')
    expect(save.attributes('disabled')).toBeDefined()
    expect(card.text()).toContain('The passwords do not match')
    await card.get('[data-testid="password-confirm"]').setValue('secret1')
    expect(save.attributes('disabled')).toBeUndefined()
    await card.get('form').trigger('submit')
    await settle()
    expect(calls.at(-1)).toEqual({
      method: 'PUT',
      path: '/api/auth/password',
      body: { code: '123456', new_password: 'secret1' },
    })
    expect(await toasts()).toEqual([
      ['Code sent, please check your email', 'success'],
      ['Password updated', 'success'],
    ])
    expect((card.get('[data-testid="password-new"]').element as HTMLInputElement).value).toBe('')
    expect(send.text()).toBe('Resend')
  })
})

describe('preference page', () => {
  const stored = {
    overview: { enabled: false },
    outline: { enabled: true },
    insight: { enabled: true, items: [{ insight: 'Risks', description: 'What may go wrong' }], custom_prompt: 'Short' },
  }
  const switchState = (page: Awaited<ReturnType<typeof mount>>, key: string) =>
    page.get(`[data-testid="ai-switch-${key}"]`).attributes('aria-checked')

  it("shows the user's summary language by its name", async () => {
    const page = await mount(PreferencePage)
    expect(page.get('[data-testid="summary-language-card"]').text()).toContain(
      'AI summaries and responses will be generated in this language.',
    )
    expect(page.get('[data-testid="summary-language"]').text()).toContain('English (US)')
    useUserStore().user = { ...useUserStore().user!, language: null }
    await settle()
    expect(page.get('[data-testid="summary-language"]').text()).toContain('Not set (use default)')
  })

  it('loads the AI settings on mount and again when the workspace changes', async () => {
    reply('GET', '/api/template', { code: 0, msg: '', data: stored }, { code: 1003, msg: 'no', data: stored })
    const page = await mount(PreferencePage)
    await settle()
    expect(calls).toEqual([{ method: 'GET', path: '/api/template' }])
    expect(switchState(page, 'overview')).toBe('false')
    expect(switchState(page, 'outline')).toBe('true')
    expect(page.findAll('[data-testid="insight-item"]')).toHaveLength(1)
    expect((page.get('[data-testid="ai-custom-prompt"]').element as HTMLTextAreaElement).value).toBe('Short')
    // Another workspace whose reply is refused: back to the defaults.
    useUserStore().currentWorkspaceToken = 'ws2'
    await settle()
    expect(calls).toHaveLength(2)
    expect(switchState(page, 'overview')).toBe('true')
    expect(page.findAll('[data-testid="insight-item"]')).toHaveLength(0)
    expect((page.get('[data-testid="ai-custom-prompt"]').element as HTMLTextAreaElement).value).toBe('')
  })

  it('saves the switches, the titled insight items and the instructions', async () => {
    reply('GET', '/api/template', { code: 0, msg: '', data: stored })
    const page = await mount(PreferencePage)
    await settle()
    await page.get('[data-testid="ai-switch-outline"]').trigger('click')
    await page.get('[data-testid="insight-add"]').trigger('click')
    await page.get('[data-testid="insight-add"]').trigger('click')
    const titles = page.findAll('[data-testid="insight-title"]')
    expect(titles).toHaveLength(3)
    await titles[1]!.setValue('Next steps')
    await page.findAll('[data-testid="insight-definition"]')[2]!.setValue('untitled, dropped')
    expect(page.findAll('[data-testid="insight-remove"]')[0]!.attributes('aria-label')).toBe('Remove insight 1')
    await page.get('[data-testid="ai-features-card"] form').trigger('submit')
    await settle()
    expect(calls.at(-1)).toEqual({
      method: 'PUT',
      path: '/api/template',
      body: {
        overview: { enabled: false },
        outline: { enabled: false },
        insight: {
          enabled: true,
          items: [
            { insight: 'Risks', description: 'What may go wrong' },
            { insight: 'Next steps', description: '' },
          ],
          custom_prompt: 'Short',
        },
      },
    })
    expect(await toasts()).toEqual([['AI features settings saved', 'success']])
  })
})

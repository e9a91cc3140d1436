import { mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient, ApiReply } from '~~/api/client'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import EmailSignInPanel from './EmailSignInPanel.vue'

let original: SessionServices
let posts: Array<{ path: string; body: Record<string, unknown> }>
let replies: Record<string, ApiReply<unknown>>

beforeEach(() => {
  original = sessionServices()
  posts = []
  replies = {
    '/api/auth/login': { code: 0, msg: '', data: { login_method: 'code' } },
    '/api/auth/get-code': { code: 0, msg: '', data: null },
    '/api/auth/sign-in-with-code': { code: 1001, msg: 'wrong', data: null },
  }
  const api = {
    ...original.api,
    post: async (path: string, body: Record<string, unknown>) => {
      posts.push({ path, body })
      return replies[path] ?? { code: 0, msg: '', data: null }
    },
  } as ApiClient
  provideSessionServices({ ...original, api })
  useToasts().clear()
})

afterEach(() => {
  vi.useRealTimers()
  provideSessionServices(original)
  document.body.innerHTML = ''
})

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
}

type Wrapper = Awaited<ReturnType<typeof mountSuspended>>
const boxes = (w: Wrapper) => w.findAll<HTMLInputElement>('[data-testid="code-box"]')
const values = (w: Wrapper) =>
  boxes(w)
    .map((b) => b.element.value)
    .join(',')

function paste(input: HTMLInputElement, text: string) {
  const event = new Event('paste', { bubbles: true, cancelable: true })
  Object.defineProperty(event, 'clipboardData', { value: { getData: () => text } })
  input.dispatchEvent(event)
}

// Attached, so the focus moves can be seen.
const mountPanel = () => mountSuspended(EmailSignInPanel, { attachTo: document.body })

async function codeStep() {
  const w = await mountPanel()
  await w.get('[data-testid="email-input"]').setValue('ada@example.com')
  await w.get('form').trigger('submit')
  // The first request of a page life waits for the client information.
  await vi.waitFor(() => expect(posts).toHaveLength(1))
  await settle()
  return w
}

describe('e-mail panel', () => {
  it('goes from the e-mail step to the code step with its texts', async () => {
    const w = await codeStep()
    expect(posts[0]).toMatchObject({ path: '/api/auth/login', body: { email: 'ada@example.com' } })
    expect(posts[0]!.body.client_info).toBeTypeOf('object')
    expect(w.text()).toContain('Enter Verification Code')
    expect(w.text()).toContain('Enter the 6-digit code sent to ada@example.com. The code expires in 10 minutes.')
    expect(boxes(w)).toHaveLength(6)
  })

  it('six digits pasted into the first box fill all boxes and submit; a wrong code empties them', async () => {
    const w = await codeStep()
    paste(boxes(w)[0]!.element, '123 456')
    await settle()
    expect(posts.at(-1)).toMatchObject({
      path: '/api/auth/sign-in-with-code',
      body: { email: 'ada@example.com', code: '123456' },
    })
    expect(values(w)).toBe(',,,,,')
    expect(document.activeElement).toBe(boxes(w)[0]!.element)
    expect(useToasts().toasts.value.map((t) => [t.title, t.color])).toContainEqual([
      'Invalid verification code',
      'error',
    ])
  })

  it('two digits pasted into the third box fill the third and fourth; Backspace on an empty box goes back', async () => {
    const w = await codeStep()
    paste(boxes(w)[2]!.element, 'a1b2')
    await settle()
    expect(values(w)).toBe(',,1,2,,')
    expect(posts.map((p) => p.path)).toEqual(['/api/auth/login'])

    await boxes(w)[4]!.trigger('keydown', { key: 'Backspace' })
    await settle()
    expect(values(w)).toBe(',,1,,,')
    expect(document.activeElement).toBe(boxes(w)[3]!.element)
  })

  it('typing moves on and a non-digit is dropped', async () => {
    const w = await codeStep()
    await boxes(w)[0]!.setValue('7')
    await boxes(w)[1]!.setValue('x')
    await settle()
    expect(values(w)).toBe('7,,,,,')
    expect(document.activeElement).toBe(boxes(w)[1]!.element)
  })

  it('the resend link counts down, then resends', async () => {
    const w = await mountPanel()
    await w.get('[data-testid="email-input"]').setValue('ada@example.com')
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    await w.get('form').trigger('submit')
    await settle()
    const resend = () => w.get('[data-testid="code-resend"]')
    expect(resend().text()).toBe('Resend in 60s')
    expect(resend().attributes('disabled')).toBeDefined()
    vi.advanceTimersByTime(1000)
    await settle()
    expect(resend().text()).toBe('Resend in 59s')
    vi.advanceTimersByTime(59_000)
    await settle()
    expect(resend().text()).toBe('Resend Code')
    expect(resend().attributes('disabled')).toBeUndefined()

    await resend().trigger('click')
    await settle()
    expect(posts.at(-1)).toMatchObject({ path: '/api/auth/get-code', body: { email: 'ada@example.com' } })
    expect(resend().text()).toBe('Resend in 60s')
    expect(useToasts().toasts.value.map((t) => t.title)).toContain('Verification code resent')

    w.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('the password step: 1001 shows its message and clears the field', async () => {
    replies['/api/auth/login'] = { code: 0, msg: '', data: { login_method: 'password' } }
    replies['/api/auth/sign-in-with-password'] = { code: 1001, msg: 'wrong', data: null }
    const w = await codeStep()
    expect(w.text()).toContain('Enter the password for ada@example.com. Forgot your password? Use code login instead.')
    await w.get('[data-testid="password-input"]').setValue('hunter2')
    await w.get('form').trigger('submit')
    await settle()
    expect(posts.at(-1)).toMatchObject({ path: '/api/auth/sign-in-with-password', body: { password: 'hunter2' } })
    expect((w.get('[data-testid="password-input"]').element as HTMLInputElement).value).toBe('')
    expect(useToasts().toasts.value.map((t) => t.title)).toContain('Invalid email or password')
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiReply } from '../../api/client'
import { pasteIntoBoxes } from './codeBoxes'
import { CodeRequestError, createEmailSignIn, signInReplyMessage } from './emailSignIn'

type Reply = ApiReply<unknown>
const ok = (data: unknown = {}): Reply => ({ code: 0, msg: '', data })
const refused = (code: number, msg = 'refused'): Reply => ({ code, msg, data: null })

function setup(replies: Record<string, Reply | (() => Promise<Reply>)> = {}) {
  const posts: Array<[string, Record<string, unknown>]> = []
  const env = {
    post: vi.fn(async (path: string, body: Record<string, unknown>) => {
      posts.push([path, body])
      const reply = replies[path]
      if (!reply) throw new Error(`unexpected ${path}`)
      return (typeof reply === 'function' ? await reply() : reply) as never
    }),
    completeSignIn: vi.fn(async (): Promise<void> => {}),
    track: vi.fn(),
    toast: vi.fn(),
    signed: vi.fn(),
  }
  const panel = createEmailSignIn(env)
  return { env, posts, panel, replies }
}

async function toCodeStep(h: ReturnType<typeof setup>) {
  h.replies['/api/auth/login'] = ok({ login_method: 'code' })
  h.panel.email.value = 'ada@example.com'
  await h.panel.submitEmail()
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('e-mail step', () => {
  it.each([
    ['password', 'password', 'password'],
    ['code', 'code', 'otp'],
    ['anything else', 'magic', 'otp'],
  ])('login_method %s leads to the %s step', async (_, method, nextStep) => {
    const h = setup({ '/api/auth/login': ok({ login_method: method }) })
    h.panel.email.value = '  ada@example.com '
    await h.panel.submitEmail()
    expect(h.posts).toEqual([['/api/auth/login', { email: 'ada@example.com' }]])
    expect(h.panel.step.value).toBe(method === 'password' ? 'password' : 'code')
    expect(h.env.track).toHaveBeenCalledWith('auth_email_step_submitted', { success: true, next_step: nextStep })
    // Only the code step runs the resend countdown; the password step sends no code.
    expect(h.panel.countdown.value).toBe(method === 'password' ? 0 : 60)
    expect(h.panel.isEmailMode.value).toBe(false)
  })

  it('an empty field sends nothing; a refused address stays on the step with a toast', async () => {
    const h = setup({ '/api/auth/login': refused(1000) })
    h.panel.email.value = '   '
    await h.panel.submitEmail()
    expect(h.posts).toEqual([])
    h.panel.email.value = 'bad'
    await h.panel.submitEmail()
    expect(h.panel.step.value).toBe('email')
    expect(h.env.track).toHaveBeenCalledWith('auth_email_step_submitted', { success: false, error_code: 1000 })
    expect(h.env.toast).toHaveBeenCalledWith('auth.email.failed', 'error')
  })

  it.each([
    [1004, 'auth.email.tooManyRequests'],
    [1007, 'auth.email.codesUnavailable'],
    [5000, 'auth.email.failed'],
  ])('a look-up refused with %i says %s', async (code, message) => {
    const h = setup({ '/api/auth/login': refused(code) })
    h.panel.email.value = 'ada@example.com'
    await h.panel.submitEmail()
    expect(h.panel.step.value).toBe('email')
    expect(h.env.toast).toHaveBeenCalledWith(message, 'error')
  })

  it('keeps the buttons disabled while a request runs and ignores a second press', async () => {
    let answer!: (reply: Reply) => void
    const h = setup({ '/api/auth/login': () => new Promise((resolve) => (answer = resolve)) })
    h.panel.email.value = 'ada@example.com'
    const first = h.panel.submitEmail()
    expect(h.panel.busy.value).toBe(true)
    await h.panel.submitEmail()
    expect(h.posts).toHaveLength(1)
    answer(ok({ login_method: 'password' }))
    await first
    expect(h.panel.busy.value).toBe(false)
  })
})

describe('sign-in replies', () => {
  it.each([
    [1001, 'code', 'auth.email.invalidCode'],
    [1001, 'password', 'auth.email.invalidPassword'],
    [1002, 'code', 'auth.email.codeExpired'],
    [1002, 'password', 'auth.email.codeExpired'],
    [1006, 'code', 'auth.email.tooManyAttempts'],
    [1006, 'password', 'auth.email.tooManyAttempts'],
    [1000, 'code', null],
    [5000, 'password', null],
  ] as const)('code %i on the %s step shows %s', (code, step, message) => {
    expect(signInReplyMessage(code, step)).toBe(message)
  })

  it('a wrong code empties the boxes with its toast; six pasted digits submit at once', async () => {
    const h = setup({ '/api/auth/sign-in-with-code': refused(1001) })
    await toCodeStep(h)
    await h.panel.updateDigits(pasteIntoBoxes(h.panel.digits.value, 0, '123456'))
    expect(h.posts.at(-1)).toEqual(['/api/auth/sign-in-with-code', { email: 'ada@example.com', code: '123456' }])
    expect(h.env.toast).toHaveBeenCalledWith('auth.email.invalidCode', 'error')
    expect(h.panel.digits.value).toEqual(['', '', '', '', '', ''])
    expect(h.env.completeSignIn).not.toHaveBeenCalled()
  })

  it('another non-zero code clears the password and shows nothing', async () => {
    const h = setup({
      '/api/auth/login': ok({ login_method: 'password' }),
      '/api/auth/sign-in-with-password': refused(4242),
    })
    h.panel.email.value = 'ada@example.com'
    await h.panel.submitEmail()
    h.panel.password.value = 'secret'
    await h.panel.submitPassword()
    expect(h.panel.password.value).toBe('')
    expect(h.env.toast).not.toHaveBeenCalled()
  })

  it.each([
    ['code', 'email-otp'],
    ['password', 'password'],
  ] as const)('success on the %s step completes the sign-in as %s and then signals', async (step, method) => {
    const h = setup({
      '/api/auth/login': ok({ login_method: step }),
      '/api/auth/sign-in-with-code': ok({ access_token: 'tok', user: { token: 'u1' } }),
      '/api/auth/sign-in-with-password': ok({ access_token: 'tok', user: { token: 'u1' } }),
    })
    h.env.completeSignIn.mockImplementation(async () => expect(h.env.signed).not.toHaveBeenCalled())
    h.panel.email.value = 'ada@example.com'
    await h.panel.submitEmail()
    if (step === 'code') await h.panel.updateDigits(pasteIntoBoxes(h.panel.digits.value, 0, '654321'))
    else {
      h.panel.password.value = 'pw'
      await h.panel.submitPassword()
      expect(h.posts.at(-1)).toEqual(['/api/auth/sign-in-with-password', { email: 'ada@example.com', password: 'pw' }])
    }
    expect(h.env.completeSignIn).toHaveBeenCalledWith({ accessToken: 'tok', user: { token: 'u1' }, method })
    expect(h.env.signed).toHaveBeenCalledOnce()
  })

  it('an incomplete code or an empty password sends nothing', async () => {
    const h = setup()
    await toCodeStep(h)
    await h.panel.updateDigits(pasteIntoBoxes(h.panel.digits.value, 0, '12345'))
    await h.panel.submitCode()
    await h.panel.submitPassword()
    expect(h.posts.map(([p]) => p)).toEqual(['/api/auth/login'])
  })
})

describe('codes and countdown', () => {
  it('"Sign in with code" asks for a code, reports it and starts the countdown', async () => {
    const h = setup({ '/api/auth/login': ok({ login_method: 'password' }), '/api/auth/get-code': ok() })
    h.panel.email.value = 'ada@example.com'
    await h.panel.submitEmail()
    await h.panel.switchToCode()
    expect(h.posts.at(-1)).toEqual(['/api/auth/get-code', { email: 'ada@example.com' }])
    expect(h.env.track).toHaveBeenLastCalledWith('auth_code_requested', { source: 'switch', success: true })
    expect(h.panel.step.value).toBe('code')
    expect(h.panel.countdown.value).toBe(60)
  })

  it('a refused code request is reported and passed on; the step stays', async () => {
    const h = setup({ '/api/auth/login': ok({ login_method: 'password' }), '/api/auth/get-code': refused(1004) })
    h.panel.email.value = 'ada@example.com'
    await h.panel.submitEmail()
    await expect(h.panel.switchToCode()).rejects.toBeInstanceOf(CodeRequestError)
    expect(h.env.track).toHaveBeenLastCalledWith('auth_code_requested', {
      source: 'switch',
      success: false,
      error_code: 1004,
    })
    expect(h.panel.step.value).toBe('password')
    expect(h.panel.busy.value).toBe(false)
  })

  it('resend waits for the countdown, then sends, toasts and starts it again', async () => {
    const h = setup({ '/api/auth/get-code': ok() })
    await toCodeStep(h)
    await h.panel.resendCode()
    expect(h.posts.map(([p]) => p)).toEqual(['/api/auth/login'])
    vi.advanceTimersByTime(60_000)
    expect(h.panel.countdown.value).toBe(0)
    await h.panel.resendCode()
    expect(h.posts.at(-1)?.[0]).toBe('/api/auth/get-code')
    expect(h.env.track).toHaveBeenLastCalledWith('auth_code_requested', { source: 'resend', success: true })
    expect(h.env.toast).toHaveBeenCalledWith('auth.email.codeResent', 'success')
    expect(h.panel.countdown.value).toBe(60)
  })

  it('leaving the code step or the panel stops the countdown', async () => {
    const h = setup()
    await toCodeStep(h)
    vi.advanceTimersByTime(5000)
    expect(h.panel.countdown.value).toBe(55)
    h.panel.backToEmail()
    expect(h.panel.countdown.value).toBe(0)
    expect(vi.getTimerCount()).toBe(0)

    await toCodeStep(h)
    h.panel.dispose()
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('back to the e-mail step', () => {
  it('clears code and password, and a reply that arrives afterwards changes nothing', async () => {
    let answer!: (reply: Reply) => void
    const h = setup({ '/api/auth/sign-in-with-code': () => new Promise((resolve) => (answer = resolve)) })
    await toCodeStep(h)
    const pending = h.panel.updateDigits(pasteIntoBoxes(h.panel.digits.value, 0, '111111'))
    h.panel.backToEmail()
    expect(h.panel.step.value).toBe('email')
    expect(h.panel.digits.value.join('')).toBe('')
    answer(ok({ access_token: 'late', user: {} }))
    await pending
    expect(h.env.completeSignIn).not.toHaveBeenCalled()
    expect(h.panel.step.value).toBe('email')
  })
})

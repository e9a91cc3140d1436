// The e-mail sign-in panel's behaviour: e-mail, password and code steps, the
// resend countdown and the service's reply codes. The panel component only
// renders this.
import { computed, ref } from 'vue'
import type { ApiReply } from '../../api/client'
import type { CompleteSignIn } from '../../api/session'
import { emptyBoxes, isComplete, type BoxesChange } from './codeBoxes'
import { createCountdown, type Countdown } from '../../app/utils/countdown'

export type EmailStep = 'email' | 'password' | 'code'

export const WRONG_CREDENTIALS = 1001
export const CODE_EXPIRED = 1002
export const TOO_MANY_REQUESTS = 1004
export const TOO_MANY_ATTEMPTS = 1006
export const CODES_UNAVAILABLE = 1007

export const EMAIL_MESSAGES = {
  failed: 'auth.email.failed',
  invalidCode: 'auth.email.invalidCode',
  invalidPassword: 'auth.email.invalidPassword',
  codeExpired: 'auth.email.codeExpired',
  codeResent: 'auth.email.codeResent',
  tooManyAttempts: 'auth.email.tooManyAttempts',
  tooManyRequests: 'auth.email.tooManyRequests',
  codesUnavailable: 'auth.email.codesUnavailable',
} as const

/** The message key for a failed sign-in reply, or null when the code has none. */
export function signInReplyMessage(code: number, step: 'password' | 'code'): string | null {
  if (code === WRONG_CREDENTIALS) return step === 'code' ? EMAIL_MESSAGES.invalidCode : EMAIL_MESSAGES.invalidPassword
  if (code === CODE_EXPIRED) return EMAIL_MESSAGES.codeExpired
  if (code === TOO_MANY_ATTEMPTS) return EMAIL_MESSAGES.tooManyAttempts
  return null
}

/** The message key for a refused e-mail step: a server without mail or a busy network say why. */
export function emailStepMessage(code: number): string {
  if (code === TOO_MANY_REQUESTS) return EMAIL_MESSAGES.tooManyRequests
  if (code === CODES_UNAVAILABLE) return EMAIL_MESSAGES.codesUnavailable
  return EMAIL_MESSAGES.failed
}

interface SignedIn {
  access_token?: string
  user?: unknown
}

export interface EmailSignInEnv {
  /** POST with the client information. */
  post<T>(path: string, body: Record<string, unknown>): Promise<ApiReply<T>>
  completeSignIn(args: CompleteSignIn): Promise<void>
  track(event: string, properties: Record<string, unknown>): void
  toast(message: string, color: 'error' | 'success'): void
  /** The panel's "signed" event. */
  signed(): void
  countdown?: Countdown
}

export class CodeRequestError extends Error {
  constructor(
    readonly code: number,
    message: string,
  ) {
    super(message || `Code request failed with ${code}`)
    this.name = 'CodeRequestError'
  }
}

export function createEmailSignIn(env: EmailSignInEnv) {
  const step = ref<EmailStep>('email')
  const email = ref('')
  const password = ref('')
  const digits = ref<string[]>(emptyBoxes())
  const busy = ref(false)
  const countdown = env.countdown ?? createCountdown()
  // Moves on with backToEmail, so a reply for a step the user left changes nothing.
  let generation = 0

  async function guarded(work: (current: () => boolean) => Promise<void>): Promise<void> {
    if (busy.value) return
    busy.value = true
    const mine = generation
    try {
      await work(() => mine === generation)
    } finally {
      busy.value = false
    }
  }

  function goTo(next: EmailStep) {
    step.value = next
    if (next === 'code') countdown.start()
    else countdown.stop()
  }

  function submitEmail(): Promise<void> {
    const address = email.value.trim()
    if (!address) return Promise.resolve()
    return guarded(async (current) => {
      const reply = await env.post<{ login_method?: string }>('/api/auth/login', { email: address })
      if (!current()) return
      if (reply.code !== 0) {
        env.track('auth_email_step_submitted', { success: false, error_code: reply.code })
        env.toast(emailStepMessage(reply.code), 'error')
        return
      }
      const withPassword = reply.data?.login_method === 'password'
      env.track('auth_email_step_submitted', { success: true, next_step: withPassword ? 'password' : 'otp' })
      email.value = address
      goTo(withPassword ? 'password' : 'code')
    })
  }

  async function requestCode(source: 'switch' | 'resend'): Promise<boolean> {
    const reply = await env.post('/api/auth/get-code', { email: email.value })
    if (reply.code !== 0) {
      env.track('auth_code_requested', { source, success: false, error_code: reply.code })
      throw new CodeRequestError(reply.code, reply.msg)
    }
    env.track('auth_code_requested', { source, success: true })
    return true
  }

  /** "Sign in with code" on the password step; a refused request is passed on. */
  function switchToCode(): Promise<void> {
    return guarded(async (current) => {
      await requestCode('switch')
      if (current()) goTo('code')
    })
  }

  /** The resend link; only once the countdown has ended. */
  function resendCode(): Promise<void> {
    if (countdown.seconds.value > 0) return Promise.resolve()
    return guarded(async (current) => {
      await requestCode('resend')
      if (!current()) return
      env.toast(EMAIL_MESSAGES.codeResent, 'success')
      countdown.start()
    })
  }

  async function finish(reply: ApiReply<SignedIn>, on: 'password' | 'code', current: () => boolean) {
    if (!current()) return
    const token = reply.data?.access_token
    if (reply.code !== 0 || !token) {
      const message = signInReplyMessage(reply.code, on)
      if (message) env.toast(message, 'error')
      if (on === 'code') digits.value = emptyBoxes()
      else password.value = ''
      return
    }
    await env.completeSignIn({
      accessToken: token,
      user: reply.data?.user,
      method: on === 'code' ? 'email-otp' : 'password',
    })
    env.signed()
  }

  function submitPassword(): Promise<void> {
    if (!password.value) return Promise.resolve()
    return guarded(async (current) => {
      const reply = await env.post<SignedIn>('/api/auth/sign-in-with-password', {
        email: email.value,
        password: password.value,
      })
      await finish(reply, 'password', current)
    })
  }

  function submitCode(): Promise<void> {
    if (!isComplete(digits.value)) return Promise.resolve()
    return guarded(async (current) => {
      const reply = await env.post<SignedIn>('/api/auth/sign-in-with-code', {
        email: email.value,
        code: digits.value.join(''),
      })
      await finish(reply, 'code', current)
    })
  }

  /** A change of the code boxes; the sixth digit submits at once. */
  function updateDigits(change: BoxesChange): Promise<void> {
    digits.value = change.digits
    return isComplete(change.digits) ? submitCode() : Promise.resolve()
  }

  function backToEmail() {
    generation++
    digits.value = emptyBoxes()
    password.value = ''
    goTo('email')
  }

  function dispose() {
    generation++
    countdown.stop()
  }

  return {
    step,
    email,
    password,
    digits,
    busy,
    countdown: countdown.seconds,
    isEmailMode: computed(() => step.value === 'email'),
    submitEmail,
    submitPassword,
    switchToCode,
    resendCode,
    submitCode,
    updateDigits,
    backToEmail,
    dispose,
  }
}

export type EmailSignIn = ReturnType<typeof createEmailSignIn>

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { ApiError } from '../../api/client'
import { passwordReplyMessage, usePasswordForm } from './passwordForm'
import { fakeServices, refused } from './testing'

describe('password', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  function passwordForm() {
    const f = fakeServices()
    const scope = effectScope()
    const form = scope.run(() => usePasswordForm(f.services))!
    return { f, form, scope }
  }

  it.each([
    ['123456', 'secret', 'secret', true],
    ['12345', 'secret', 'secret', false],
    ['1234567', 'secret', 'secret', false],
    [' 123456 ', 'secret', 'secret', true],
    ['123456', 'short', 'short', false],
    ['123456', 'secret', 'secreT', false],
    ['123456', 'secret', '', false],
    ['123456', '      ', '      ', true],
  ])('code %j, password %j, confirmation %j → Save enabled %s', (code, password, confirm, enabled) => {
    const { form } = passwordForm()
    Object.assign(form.fields, { code, password, confirm })
    expect(form.canSave.value).toBe(enabled)
  })

  it('sends the code without a body, then counts down 60 seconds with the button texts', async () => {
    const { f, form } = passwordForm()
    const label = () => [form.sendLabel.value.key.split('.').pop(), form.sendLabel.value.values]
    expect(label()).toEqual(['sendCode', {}])
    await form.sendCode()
    expect(f.calls).toEqual([{ method: 'POST', path: '/api/auth/get-reset-password-code' }])
    expect(f.notices).toEqual([['settings.profile.password.codeSent', 'success']])
    expect(label()).toEqual(['resendIn', { seconds: 60 }])
    expect(form.canSend.value).toBe(false)
    // Pressed again during the cooldown: nothing is sent.
    await form.sendCode()
    expect(f.calls).toHaveLength(1)
    vi.advanceTimersByTime(1000)
    expect(label()).toEqual(['resendIn', { seconds: 59 }])
    vi.advanceTimersByTime(58_000)
    expect(label()).toEqual(['resendIn', { seconds: 1 }])
    vi.advanceTimersByTime(1000)
    expect(label()).toEqual(['resend', {}])
    expect(form.canSend.value).toBe(true)
    expect(vi.getTimerCount()).toBe(0)
    await form.sendCode()
    expect(f.calls).toHaveLength(2)
  })

  it.each<[string, Reply]>([
    ['a refusal', refused(1004)],
    ['a transport failure', new ApiError('offline', 0)],
  ])('a code that could not be sent (%s) starts no cooldown', async (_, reply) => {
    const { f, form } = passwordForm()
    f.reply('/api/auth/get-reset-password-code', reply)
    await form.sendCode()
    expect(f.notices).toEqual([['settings.profile.password.sendFailed', 'error']])
    expect(form.sendLabel.value.key).toBe('settings.profile.password.sendCode')
    expect(form.canSend.value).toBe(true)
  })

  it.each([
    [0, 'settings.profile.password.updated', 'success'],
    [1001, 'settings.profile.password.invalidCode', 'error'],
    [1002, 'settings.profile.password.codeExpired', 'error'],
    [1000, 'settings.updateFailed', 'error'],
    [null, 'settings.updateFailed', 'error'],
  ])('reply code %s → %s', (code, key, color) => {
    expect(passwordReplyMessage(code)).toEqual({ key, color })
  })

  it('a refused code keeps the fields and the cooldown for another try', async () => {
    const { f, form } = passwordForm()
    await form.sendCode()
    f.reply('/api/auth/password', refused(1001))
    Object.assign(form.fields, { code: '111111', password: 'secret1', confirm: 'secret1' })
    await form.save()
    expect(f.calls.at(-1)).toEqual({
      method: 'PUT',
      path: '/api/auth/password',
      body: { code: '111111', new_password: 'secret1' },
    })
    expect(f.notices.at(-1)).toEqual(['settings.profile.password.invalidCode', 'error'])
    expect(form.fields).toEqual({ code: '111111', password: 'secret1', confirm: 'secret1' })
    expect(form.cooldown.value).toBe(60)
  })

  it('success clears the fields and stops the cooldown', async () => {
    const { f, form } = passwordForm()
    await form.sendCode()
    vi.advanceTimersByTime(5000)
    Object.assign(form.fields, { code: '123456', password: 'new secret', confirm: 'new secret' })
    await form.save()
    expect(f.notices.at(-1)).toEqual(['settings.profile.password.updated', 'success'])
    expect(form.fields).toEqual({ code: '', password: '', confirm: '' })
    expect(form.cooldown.value).toBe(0)
    expect(form.sendLabel.value.key).toBe('settings.profile.password.resend')
    expect(vi.getTimerCount()).toBe(0)
  })

  it('the countdown stops when the page goes away', async () => {
    const { form, scope } = passwordForm()
    await form.sendCode()
    expect(vi.getTimerCount()).toBe(1)
    scope.stop()
    expect(vi.getTimerCount()).toBe(0)
  })
})

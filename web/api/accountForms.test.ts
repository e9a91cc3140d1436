import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import {
  passwordReplyMessage,
  templatePayload,
  useDisplayNameForm,
  usePasswordForm,
  useSummaryLanguageForm,
  useTemplateForm,
  type FormServices,
  type TemplateSettings,
} from './accountForms'
import { ApiError, type ApiReply } from './client'

type Reply = ApiReply<unknown> | Error
interface Call {
  method: string
  path: string
  body?: unknown
}

/** A client whose replies are queued per path; every call is recorded. */
function fakeServices() {
  const calls: Call[] = []
  const replies = new Map<string, Array<Reply | Promise<Reply>>>()
  async function answer(method: string, path: string, body?: unknown) {
    calls.push(body === undefined ? { method, path } : { method, path, body })
    const next = await (replies.get(path)?.shift() ?? { code: 0, msg: '', data: null })
    if (next instanceof Error) throw next
    return next
  }
  const notices: Array<[string, string]> = []
  const reloadUser = vi.fn(async () => null)
  const services: FormServices = {
    api: {
      get: (path) => answer('GET', path),
      put: (path, body) => answer('PUT', path, body),
      request: (method, path, body) => answer(method, path, body),
    } as FormServices['api'],
    notify: (key, color) => void notices.push([key, color]),
    reloadUser,
  }
  return {
    services,
    calls,
    notices,
    reloadUser,
    reply(path: string, ...next: Array<Reply | Promise<Reply>>) {
      replies.set(path, [...(replies.get(path) ?? []), ...next])
    },
  }
}

const ok = (data: unknown = null): ApiReply<unknown> => ({ code: 0, msg: '', data })
const refused = (code: number): ApiReply<unknown> => ({ code, msg: 'no', data: null })
const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('display name', () => {
  it.each([
    ['Ann', 'Ann', false],
    ['Ann', '  Ann  ', false],
    ['Ann', 'Anna', true],
    ['Ann', '   ', false],
    ['Ann', '', false],
    [null, 'Ann', true],
    [null, '', false],
  ])('stored %j, typed %j → Save enabled %s', (stored, typed, enabled) => {
    const f = fakeServices()
    const form = useDisplayNameForm(f.services, () => stored)
    form.name.value = typed
    expect(form.canSave.value).toBe(enabled)
  })

  it('sends the trimmed name, says so and reloads the user', async () => {
    const f = fakeServices()
    const form = useDisplayNameForm(f.services, () => 'Ann')
    form.name.value = '  Ann Lee '
    await form.save()
    expect(f.calls).toEqual([{ method: 'PUT', path: '/api/auth/profile', body: { name: 'Ann Lee' } }])
    expect(f.notices).toEqual([['settings.profile.name.updated', 'success']])
    expect(f.reloadUser).toHaveBeenCalledOnce()
  })

  it.each<[string, Reply]>([
    ['a refusal', refused(1000)],
    ['a transport failure', new ApiError('http status: 500', 500)],
  ])('%s shows the failure, keeps the typed name and does not reload', async (_, reply) => {
    const f = fakeServices()
    f.reply('/api/auth/profile', reply)
    const form = useDisplayNameForm(f.services, () => 'Ann')
    form.name.value = 'Bo'
    await form.save()
    expect(f.notices).toEqual([['settings.updateFailed', 'error']])
    expect(f.reloadUser).not.toHaveBeenCalled()
    expect(form.name.value).toBe('Bo')
    expect(form.canSave.value).toBe(true)
  })

  it('takes the name of a user that loads after the page, but not over an edit', async () => {
    const f = fakeServices()
    const stored = ref<string | null>(null)
    const form = useDisplayNameForm(f.services, () => stored.value)
    stored.value = 'Ann'
    await nextTick()
    expect(form.name.value).toBe('Ann')
    form.name.value = 'Ann Lee'
    stored.value = 'Someone'
    await nextTick()
    expect(form.name.value).toBe('Ann Lee')
  })

  it('a second Save while the first runs sends nothing', async () => {
    const f = fakeServices()
    let release!: (r: Reply) => void
    f.reply('/api/auth/profile', new Promise<Reply>((r) => (release = r)))
    const form = useDisplayNameForm(f.services, () => 'Ann')
    form.name.value = 'Bo'
    const first = form.save()
    expect(form.canSave.value).toBe(false)
    await form.save()
    release(ok())
    await first
    expect(f.calls).toHaveLength(1)
  })
})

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

describe('summary language', () => {
  it('sends the choice (null for "not set"), says so and reloads the user', async () => {
    const f = fakeServices()
    const stored = ref<string | null>('de')
    const form = useSummaryLanguageForm(f.services, () => stored.value)
    expect(form.language.value).toBe('de')
    await form.choose(null)
    await form.choose('en-GB')
    expect(f.calls.map((c) => c.body)).toEqual([{ language: null }, { language: 'en-GB' }])
    expect(f.notices).toEqual([
      ['settings.preference.language.updated', 'success'],
      ['settings.preference.language.updated', 'success'],
    ])
    expect(f.reloadUser).toHaveBeenCalledTimes(2)
  })

  it('choosing the stored language or an unknown code sends nothing', async () => {
    const f = fakeServices()
    const form = useSummaryLanguageForm(f.services, () => 'fr')
    await form.choose('fr')
    await form.choose('pt')
    expect(f.calls).toEqual([])
  })

  it.each<[string, Reply]>([
    ['a refusal', refused(1000)],
    ['a transport failure', new ApiError('offline', 0)],
  ])('%s shows the failure and puts the stored language back', async (_, reply) => {
    const f = fakeServices()
    f.reply('/api/auth/profile', reply)
    const form = useSummaryLanguageForm(f.services, () => 'fr')
    await form.choose('it')
    expect(f.notices).toEqual([['settings.updateFailed', 'error']])
    expect(form.language.value).toBe('fr')
    expect(f.reloadUser).not.toHaveBeenCalled()
  })

  it('follows the user when it loads after the page', async () => {
    const f = fakeServices()
    const stored = ref<string | null | undefined>(undefined)
    const form = useSummaryLanguageForm(f.services, () => stored.value)
    expect(form.language.value).toBeNull()
    stored.value = 'nb'
    await nextTick()
    expect(form.language.value).toBe('nb')
  })
})

describe('AI features', () => {
  const saved: TemplateSettings = {
    overview: { enabled: false },
    outline: { enabled: true },
    insight: {
      enabled: false,
      items: [{ insight: 'Decisions', description: 'What was decided' }],
      custom_prompt: 'Be brief',
    },
  }
  const defaults = {
    overview: { enabled: true },
    outline: { enabled: true },
    insight: { enabled: true, items: [], custom_prompt: '' },
  }

  it('loads the stored settings', async () => {
    const f = fakeServices()
    f.reply('/api/template', ok(saved))
    const form = useTemplateForm(f.services, () => 'ws1')
    await form.load()
    expect(f.calls).toEqual([{ method: 'GET', path: '/api/template' }])
    expect(form.form).toEqual(saved)
  })

  it.each<[string, Reply]>([
    ['a non-zero code', { code: 1003, msg: 'not a member', data: saved }],
    ['a transport failure', new ApiError('offline', 0)],
  ])('%s leaves the defaults, also over what an earlier load showed', async (_, reply) => {
    const f = fakeServices()
    f.reply('/api/template', ok(saved), reply)
    const form = useTemplateForm(f.services, () => 'ws1')
    await form.load()
    await form.load()
    expect(form.form).toEqual(defaults)
    expect(form.loading.value).toBe(false)
  })

  it('fills what the reply lacks or garbles with the defaults', async () => {
    const f = fakeServices()
    f.reply(
      '/api/template',
      ok({ overview: { enabled: 'no' }, insight: { items: [{ insight: 'Risks' }, 'junk'], custom_prompt: 7 } }),
    )
    const form = useTemplateForm(f.services, () => 'ws1')
    await form.load()
    expect(form.form).toEqual({
      overview: { enabled: true },
      outline: { enabled: true },
      insight: {
        enabled: true,
        items: [
          { insight: 'Risks', description: '' },
          { insight: '', description: '' },
        ],
        custom_prompt: '',
      },
    })
  })

  it('loads again when the workspace changes; a late reply for the old one is dropped', async () => {
    const f = fakeServices()
    let lateReply!: (r: Reply) => void
    f.reply('/api/template', new Promise<Reply>((r) => (lateReply = r)), ok({ ...saved, outline: { enabled: false } }))
    const workspace = ref('ws1')
    const form = useTemplateForm(f.services, () => workspace.value)
    const first = form.load()
    workspace.value = 'ws2'
    await nextTick()
    await flush()
    expect(f.calls).toHaveLength(2)
    expect(form.form.outline.enabled).toBe(false)
    lateReply(ok(saved))
    await first
    expect(form.form.outline.enabled).toBe(false)
    expect(form.form.overview.enabled).toBe(false)
    expect(form.loading.value).toBe(false)
  })

  it('adds and removes insight items', () => {
    const f = fakeServices()
    const form = useTemplateForm(f.services, () => 'ws1')
    form.addItem()
    form.addItem()
    form.form.insight.items[0]!.insight = 'first'
    form.form.insight.items[1]!.insight = 'second'
    form.removeItem(0)
    expect(form.form.insight.items).toEqual([{ insight: 'second', description: '' }])
  })

  it('saves without items whose title is blank', async () => {
    const f = fakeServices()
    const form = useTemplateForm(f.services, () => 'ws1')
    form.form.overview.enabled = false
    form.form.insight.custom_prompt = 'Use bullet points'
    form.form.insight.items = [
      { insight: 'Risks', description: 'Anything that may go wrong' },
      { insight: '   ', description: 'no title, dropped' },
      { insight: '', description: '' },
      { insight: ' Next steps ', description: '' },
    ]
    await form.save()
    expect(f.calls).toEqual([
      {
        method: 'PUT',
        path: '/api/template',
        body: {
          overview: { enabled: false },
          outline: { enabled: true },
          insight: {
            enabled: true,
            items: [
              { insight: 'Risks', description: 'Anything that may go wrong' },
              { insight: ' Next steps ', description: '' },
            ],
            custom_prompt: 'Use bullet points',
          },
        },
      },
    ])
    expect(f.notices).toEqual([['settings.preference.ai.saved', 'success']])
    // The form itself keeps what the user typed.
    expect(form.form.insight.items).toHaveLength(4)
  })

  it.each<[string, Reply]>([
    ['a refusal', refused(400)],
    ['a transport failure', new ApiError('offline', 0)],
  ])('a failed save (%s) says so', async (_, reply) => {
    const f = fakeServices()
    f.reply('/api/template', reply)
    const form = useTemplateForm(f.services, () => 'ws1')
    await form.save()
    expect(f.notices).toEqual([['settings.updateFailed', 'error']])
  })

  it('the payload is a copy, not the form', () => {
    const form: TemplateSettings = JSON.parse(JSON.stringify(saved))
    const payload = templatePayload(form)
    payload.insight.items[0]!.insight = 'changed'
    expect(form.insight.items[0]!.insight).toBe('Decisions')
  })
})

import { describe, expect, it } from 'vitest'
import { nextTick, ref } from 'vue'
import { ApiError } from '../../api/client'
import { useDisplayNameForm } from './displayNameForm'
import { fakeServices, ok, refused } from './testing'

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

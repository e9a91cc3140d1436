import { describe, expect, it } from 'vitest'
import { nextTick, ref } from 'vue'
import { ApiError } from '../../api/client'
import { useSummaryLanguageForm } from './summaryLanguageForm'
import { fakeServices, refused } from './testing'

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

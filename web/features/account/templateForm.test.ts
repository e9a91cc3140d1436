import { describe, expect, it } from 'vitest'
import { nextTick, ref } from 'vue'
import { ApiError } from '../../api/client'
import { templatePayload, useTemplateForm, type TemplateSettings } from './templateForm'
import { fakeServices, ok, refused, flush } from './testing'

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

// The AI features of the workspace: which parts of a summary are written.
import { reactive, ref, watch } from 'vue'
import { isOk } from '../../api/client'
import { send, UPDATE_FAILED, type FormServices } from './formServices'

export interface InsightItem {
  insight: string
  description: string
}

export interface TemplateSettings {
  overview: { enabled: boolean }
  outline: { enabled: boolean }
  insight: { enabled: boolean; items: InsightItem[]; custom_prompt: string }
}

export function defaultTemplate(): TemplateSettings {
  return {
    overview: { enabled: true },
    outline: { enabled: true },
    insight: { enabled: true, items: [], custom_prompt: '' },
  }
}

const flag = (value: unknown) => (typeof value === 'boolean' ? value : true)
const text = (value: unknown) => (typeof value === 'string' ? value : '')
const record = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {}

/** The settings of a reply, each missing or malformed member at its default. */
export function templateFromReply(data: unknown): TemplateSettings {
  const body = record(data)
  const insight = record(body.insight)
  const items = Array.isArray(insight.items) ? insight.items : []
  return {
    overview: { enabled: flag(record(body.overview).enabled) },
    outline: { enabled: flag(record(body.outline).enabled) },
    insight: {
      enabled: flag(insight.enabled),
      items: items.map((item) => ({
        insight: text(record(item).insight),
        description: text(record(item).description),
      })),
      custom_prompt: text(insight.custom_prompt),
    },
  }
}

/** What a save sends: the form without insight items whose title is blank. */
export function templatePayload(form: TemplateSettings): TemplateSettings {
  return {
    overview: { enabled: form.overview.enabled },
    outline: { enabled: form.outline.enabled },
    insight: {
      enabled: form.insight.enabled,
      items: form.insight.items
        .filter((item) => item.insight.trim() !== '')
        .map((item) => ({ insight: item.insight, description: item.description })),
      custom_prompt: form.insight.custom_prompt,
    },
  }
}

export function useTemplateForm(services: FormServices, workspace: () => string | null | undefined) {
  const form = reactive<TemplateSettings>(defaultTemplate())
  const loading = ref(false)
  const saving = ref(false)
  // Only the reply to the latest load may fill the form (workspace switches overlap).
  let generation = 0

  function apply(settings: TemplateSettings) {
    form.overview = settings.overview
    form.outline = settings.outline
    form.insight = settings.insight
  }

  async function load() {
    const mine = ++generation
    apply(defaultTemplate())
    loading.value = true
    try {
      const reply = await send(() => services.api.get('/api/template'))
      if (mine !== generation) return
      if (isOk(reply)) apply(templateFromReply(reply.data))
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  watch(workspace, (next, previous) => {
    if (next !== previous) void load()
  })

  function addItem() {
    form.insight.items.push({ insight: '', description: '' })
  }

  function removeItem(index: number) {
    form.insight.items.splice(index, 1)
  }

  async function save() {
    if (saving.value || loading.value) return
    saving.value = true
    try {
      const reply = await send(() => services.api.put('/api/template', templatePayload(form)))
      services.notify(isOk(reply) ? 'settings.preference.ai.saved' : UPDATE_FAILED, isOk(reply) ? 'success' : 'error')
    } finally {
      saving.value = false
    }
  }

  return { form, loading, saving, load, addItem, removeItem, save }
}

// The forms of the profile and preference pages, without their markup: what
// each sends, when it may send, and what the user is told. Texts are message
// keys; the pages turn them into toasts.
import { computed, onScopeDispose, reactive, ref, watch } from 'vue'
import { isOk, type ApiClient, type ApiReply } from './client'
import { createCountdown } from './signIn/countdown'

export type Notice = 'success' | 'error'

export interface FormServices {
  api: Pick<ApiClient, 'get' | 'put' | 'request'>
  notify(messageKey: string, color: Notice): void
  /** Loads the signed-in user again (forced). */
  reloadUser(): Promise<unknown>
}

export const UPDATE_FAILED = 'settings.updateFailed'

async function send<T>(call: () => Promise<ApiReply<T>>): Promise<ApiReply<T> | null> {
  try {
    return await call()
  } catch {
    // The client has shown its own toast for a transport failure.
    return null
  }
}

// ------------------------------------------------------------ display name

export function useDisplayNameForm(services: FormServices, currentName: () => string | null | undefined) {
  const name = ref(currentName() ?? '')
  const saving = ref(false)
  // Follow the stored name (the user loads after the page) until the field is edited.
  watch(currentName, (next, previous) => {
    if (name.value === (previous ?? '')) name.value = next ?? ''
  })
  const canSave = computed(() => {
    const trimmed = name.value.trim()
    return !saving.value && trimmed !== '' && trimmed !== (currentName() ?? '')
  })

  async function save() {
    if (!canSave.value) return
    saving.value = true
    try {
      const reply = await send(() => services.api.put('/api/auth/profile', { name: name.value.trim() }))
      if (isOk(reply)) {
        services.notify('settings.profile.name.updated', 'success')
        await services.reloadUser()
      } else {
        services.notify(UPDATE_FAILED, 'error')
      }
    } finally {
      saving.value = false
    }
  }

  return { name, saving, canSave, save }
}

// ---------------------------------------------------------------- password

export const CODE_COOLDOWN_SECONDS = 60
export const CODE_LENGTH = 6
export const MIN_PASSWORD = 6

/** The message for a reply to a new password (code 0 included). */
export function passwordReplyMessage(code: number | null): { key: string; color: Notice } {
  switch (code) {
    case 0:
      return { key: 'settings.profile.password.updated', color: 'success' }
    case 1001:
      return { key: 'settings.profile.password.invalidCode', color: 'error' }
    case 1002:
      return { key: 'settings.profile.password.codeExpired', color: 'error' }
    default:
      return { key: UPDATE_FAILED, color: 'error' }
  }
}

export function usePasswordForm(services: FormServices) {
  const fields = reactive({ code: '', password: '', confirm: '' })
  const sending = ref(false)
  const saving = ref(false)
  const sentOnce = ref(false)
  const countdown = createCountdown(CODE_COOLDOWN_SECONDS)
  const cooldown = countdown.seconds
  onScopeDispose(countdown.stop)

  /** Message key and values of the send button. */
  const sendLabel = computed(() => {
    if (cooldown.value > 0) return { key: 'settings.profile.password.resendIn', values: { seconds: cooldown.value } }
    return {
      key: sentOnce.value ? 'settings.profile.password.resend' : 'settings.profile.password.sendCode',
      values: {},
    }
  })
  const canSend = computed(() => !sending.value && cooldown.value === 0)

  const passwordsMatch = computed(() => fields.password === fields.confirm)
  const canSave = computed(
    () =>
      !saving.value &&
      fields.code.trim().length === CODE_LENGTH &&
      fields.password.length >= MIN_PASSWORD &&
      passwordsMatch.value,
  )

  async function sendCode() {
    if (!canSend.value) return
    sending.value = true
    try {
      // The code goes to the signed-in account's own address: nothing to send along.
      const reply = await send(() => services.api.request('POST', '/api/auth/get-reset-password-code'))
      if (isOk(reply)) {
        sentOnce.value = true
        services.notify('settings.profile.password.codeSent', 'success')
        countdown.start()
      } else {
        services.notify('settings.profile.password.sendFailed', 'error')
      }
    } finally {
      sending.value = false
    }
  }

  async function save() {
    if (!canSave.value) return
    saving.value = true
    try {
      const reply = await send(() =>
        services.api.put('/api/auth/password', { code: fields.code.trim(), new_password: fields.password }),
      )
      const message = passwordReplyMessage(reply ? reply.code : null)
      services.notify(message.key, message.color)
      if (isOk(reply)) {
        fields.code = ''
        fields.password = ''
        fields.confirm = ''
        countdown.stop()
      }
    } finally {
      saving.value = false
    }
  }

  return { fields, sending, saving, cooldown, sendLabel, canSend, passwordsMatch, canSave, sendCode, save }
}

// -------------------------------------------------------- summary language

/** The summary languages offered, "not set" (null) first; labels are `language.<code>`. */
export const SUMMARY_LANGUAGES: readonly (string | null)[] = [
  null,
  'en-US',
  'en-GB',
  'es',
  'fr',
  'de',
  'it',
  'nl',
  'ga',
  'sv',
  'fi',
  'da',
  'nb',
]

export function useSummaryLanguageForm(services: FormServices, currentLanguage: () => string | null | undefined) {
  const language = ref<string | null>(currentLanguage() ?? null)
  const saving = ref(false)
  watch(currentLanguage, (next) => {
    if (!saving.value) language.value = next ?? null
  })

  async function choose(next: string | null) {
    if (saving.value || !SUMMARY_LANGUAGES.includes(next)) return
    language.value = next
    if (next === (currentLanguage() ?? null)) return
    saving.value = true
    try {
      const reply = await send(() => services.api.put('/api/auth/profile', { language: next }))
      if (isOk(reply)) {
        services.notify('settings.preference.language.updated', 'success')
        await services.reloadUser()
      } else {
        // The choice shows what is stored, so picking it again is a new try.
        language.value = currentLanguage() ?? null
        services.notify(UPDATE_FAILED, 'error')
      }
    } finally {
      saving.value = false
    }
  }

  return { language, saving, choose }
}

// ------------------------------------------------------------- AI features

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

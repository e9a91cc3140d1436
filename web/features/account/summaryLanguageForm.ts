// The language meeting summaries are written in.
import { ref, watch } from 'vue'
import { isOk } from '../../api/client'
import { send, UPDATE_FAILED, type FormServices } from './formServices'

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

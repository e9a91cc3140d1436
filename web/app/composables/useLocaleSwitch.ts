// Switching the interface language: remember the choice, then show the same
// page in that locale.
import { LOCALES, type LocaleCode } from '~/locales'

export function useLocaleSwitch() {
  const { locale } = useI18n()
  const switchLocalePath = useSwitchLocalePath()

  async function switchLocale(code: LocaleCode) {
    writeLocalePreference(code, document, window.localStorage)
    await navigateTo(switchLocalePath(code))
  }

  const choices = computed(() => LOCALES.map((l) => ({ code: l.code, name: l.name, current: l.code === locale.value })))

  return { choices, switchLocale }
}

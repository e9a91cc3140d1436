import { PLURAL_RULES } from './app/utils/pluralRules'

// No fallback locale: a message missing from the current locale shows its key path.
export default defineI18nConfig(() => ({
  fallbackLocale: false,
  missingWarn: false,
  fallbackWarn: false,
  pluralRules: PLURAL_RULES,
}))

// No fallback locale: a message missing from the current locale shows its key path.
export default defineI18nConfig(() => ({
  fallbackLocale: false,
  missingWarn: false,
  fallbackWarn: false,
}))

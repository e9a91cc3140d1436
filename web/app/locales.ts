// The five interface locales. English is the default and carries no path prefix.
export const LOCALES = [
  { code: 'en', name: 'English', language: 'en', file: 'en.json' },
  { code: 'de', name: 'Deutsch', language: 'de', file: 'de.json' },
  { code: 'fr', name: 'Français', language: 'fr', file: 'fr.json' },
  { code: 'es', name: 'Español', language: 'es', file: 'es.json' },
  { code: 'it', name: 'Italiano', language: 'it', file: 'it.json' },
] as const

export type LocaleCode = (typeof LOCALES)[number]['code']

export const DEFAULT_LOCALE: LocaleCode = 'en'

/** The path prefix of a locale: none for the default. */
export function localePrefix(code: LocaleCode): string {
  return code === DEFAULT_LOCALE ? '' : `/${code}`
}

// Locale choice of the desktop entry route: a remembered choice wins, then the
// browser's preferred languages, then the route's own locale.

export interface LocaleLanguage {
  code: string
  language: string
}

export interface DesktopLocaleInput {
  /** The remembered locale preference, if any. */
  stored: string | null | undefined
  /** The browser's preferred languages, most preferred first. */
  languages: readonly string[] | undefined
  /** The single browser language, used when the list is empty. */
  language: string | undefined
  /** The locale of the route the entry page was opened on. */
  current: string
  locales: readonly LocaleLanguage[]
}

export interface DesktopLocaleChoice {
  code: string
  /** Whether the choice must be remembered (it did not come from the preference). */
  remember: boolean
}

function matchLanguage(entry: string, locales: readonly LocaleLanguage[]): string | undefined {
  const wanted = entry.trim().toLowerCase()
  // An empty entry would prefix-match every locale.
  if (!wanted) return undefined
  const exact = locales.find((l) => l.language.toLowerCase() === wanted)
  if (exact) return exact.code
  const base = wanted.split('-')[0]!
  if (!base) return undefined
  return locales.find((l) => l.language.toLowerCase().startsWith(base))?.code
}

export function chooseDesktopLocale(input: DesktopLocaleInput): DesktopLocaleChoice {
  const { stored, locales } = input
  if (stored && locales.some((l) => l.code === stored)) return { code: stored, remember: false }

  const entries = input.languages?.length ? input.languages : input.language ? [input.language] : []
  for (const entry of entries) {
    const code = matchLanguage(entry, locales)
    if (code) return { code, remember: true }
  }
  return { code: input.current, remember: true }
}

/** Where the entry route goes: home with a stored session token, else sign-in. */
export function desktopTarget(sessionToken: string | null | undefined): '/home' | '/login' {
  return sessionToken ? '/home' : '/login'
}

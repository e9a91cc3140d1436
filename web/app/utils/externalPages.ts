// The desktop external-pages rule: the pricing and checkout pages belong in the
// user's browser, not in the desktop window.

export const EXTERNAL_PAGES = new Set(['/pricing', '/checkout'])

/** The path without a leading locale segment ("/de/pricing" → "/pricing", "/de" → "/"). */
export function stripLocaleSegment(path: string, codes: readonly string[]): string {
  const match = /^\/([^/?#]+)(\/.*)?$/.exec(path)
  if (!match || !codes.includes(match[1]!)) return path
  return match[2] || '/'
}

/** The origin absolute links are built on: the configured site, else i18n's, else the window's. */
export function siteBase(baseUrl: string | undefined, i18nBaseUrl: string | undefined, windowOrigin: string): string {
  return baseUrl || i18nBaseUrl || windowOrigin
}

export type ExternalPageDecision = { action: 'pass' } | { action: 'open'; url: string; then: 'abort' | 'home' }

export interface ExternalPageInput {
  toPath: string
  toFullPath: string
  /** Null on the first navigation of the page (the app was opened on this path). */
  fromPath: string | null
  desktop: boolean
  base: string
  localeCodes: readonly string[]
}

export function decideExternalPage(input: ExternalPageInput): ExternalPageDecision {
  if (!input.desktop) return { action: 'pass' }
  if (!EXTERNAL_PAGES.has(stripLocaleSegment(input.toPath, input.localeCodes))) return { action: 'pass' }
  const url = new URL(input.toFullPath, input.base).toString()
  const cameFromElsewhere = input.fromPath !== null && input.fromPath !== input.toPath
  return { action: 'open', url, then: cameFromElsewhere ? 'abort' : 'home' }
}

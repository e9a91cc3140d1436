// Which form of a counted message to show ("1 member | {count} members"). The
// i18n library's default takes the first form for exactly 1 in every
// language; the language's own plural rules decide instead (French says
// "0 membre", like "1 membre").
import { LOCALES } from '../locales'

export type PluralRule = (choice: number, choicesLength: number) => number

export function pluralRule(language: string): PluralRule {
  const rules = new Intl.PluralRules(language)
  return (choice, choicesLength) => {
    const count = Math.abs(choice)
    // Messages with zero, one and many forms keep the library's meaning.
    if (choicesLength !== 2) return count ? Math.min(count, 2) : 0
    return rules.select(count) === 'one' ? 0 : 1
  }
}

export const PLURAL_RULES: Record<string, PluralRule> = Object.fromEntries(
  LOCALES.map((l) => [l.code, pluralRule(l.language)]),
)

import { readFileSync } from 'node:fs'
import { createI18n } from 'vue-i18n'
import { describe, expect, it } from 'vitest'
import { LOCALES } from '../locales'
import { PLURAL_RULES } from './pluralRules'

// Counted texts go through the plural forms of each locale with the
// language's own rules, so "1 members" never shows.

const messages = Object.fromEntries(
  LOCALES.map(({ code, file }) => [
    code,
    JSON.parse(readFileSync(new URL(`../../locales/${file}`, import.meta.url), 'utf8')),
  ]),
)

const i18n = createI18n({
  legacy: false,
  locale: 'en',
  messages,
  pluralRules: PLURAL_RULES,
  missingWarn: false,
  fallbackWarn: false,
})
const t = (code: string, key: string, named: Record<string, number>, count: number) => {
  i18n.global.locale.value = code as never
  return i18n.global.t(key, named, count)
}

describe('plural forms', () => {
  it.each([
    ['en', '1 member', '2 members', '0 members'],
    ['de', '1 Mitglied', '2 Mitglieder', '0 Mitglieder'],
    ['fr', '1 membre', '2 membres', '0 membre'],
    ['es', '1 miembro', '2 miembros', '0 miembros'],
    ['it', '1 membro', '2 membri', '0 membri'],
  ])('workspace members in %s', (code, one, two, none) => {
    expect(t(code, 'layout.workspace.members', { count: 1 }, 1)).toBe(one)
    expect(t(code, 'layout.workspace.members', { count: 2 }, 2)).toBe(two)
    expect(t(code, 'layout.workspace.members', { count: 0 }, 0)).toBe(none)
  })

  it.each([
    ['en', '1 day left', '14 days left'],
    ['de', 'Noch 1 Tag', 'Noch 14 Tage'],
    ['fr', '1 jour restant', '14 jours restants'],
    ['es', 'Queda 1 día', 'Quedan 14 días'],
    ['it', '1 giorno rimasto', '14 giorni rimasti'],
  ])('trial days left in %s', (code, one, many) => {
    expect(t(code, 'layout.trial.daysLeft', { days: 1 }, 1)).toBe(one)
    expect(t(code, 'layout.trial.daysLeft', { days: 14 }, 14)).toBe(many)
  })

  it('keeps the three-form meaning (none, one, many) for messages that have three forms', () => {
    const rule = PLURAL_RULES.fr!
    expect([0, 1, 2, 7].map((n) => rule(n, 3))).toEqual([0, 1, 2, 2])
    expect([0, 1, 1.5, 2].map((n) => rule(n, 2))).toEqual([0, 0, 0, 1])
    expect([0, 1, 2].map((n) => PLURAL_RULES.de!(n, 2))).toEqual([1, 0, 1])
  })
})

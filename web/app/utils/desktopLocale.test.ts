import { describe, expect, it } from 'vitest'
import { LOCALES } from '../locales'
import { chooseDesktopLocale, desktopTarget } from './desktopLocale'

const locales = LOCALES.map(({ code, language }) => ({ code, language }))

describe('chooseDesktopLocale', () => {
  const cases: Array<{
    name: string
    stored?: string | null
    languages?: string[]
    language?: string
    current?: string
    want: { code: string; remember: boolean }
  }> = [
    {
      name: 'stored preference wins over the browser',
      stored: 'fr',
      languages: ['de-AT', 'en-US'],
      want: { code: 'fr', remember: false },
    },
    {
      name: 'unknown stored value is replaced by detection',
      stored: 'nl',
      languages: ['it-IT'],
      want: { code: 'it', remember: true },
    },
    { name: 'empty stored value is ignored', stored: '', languages: ['es'], want: { code: 'es', remember: true } },
    {
      name: 'region variant matches by its base language',
      languages: ['de-AT', 'en-US'],
      want: { code: 'de', remember: true },
    },
    {
      name: 'first entry that yields a locale ends the walk',
      languages: ['pt-BR', 'sv', 'fr-CA', 'de'],
      want: { code: 'fr', remember: true },
    },
    { name: 'exact language is matched case-insensitively', languages: ['ES'], want: { code: 'es', remember: true } },
    { name: 'no match keeps the current locale', languages: ['pt-BR'], want: { code: 'en', remember: true } },
    {
      name: 'no match on a prefixed route keeps that locale',
      languages: ['ja'],
      current: 'it',
      want: { code: 'it', remember: true },
    },
    {
      name: 'empty list falls back to the single language',
      languages: [],
      language: 'it-CH',
      want: { code: 'it', remember: true },
    },
    {
      name: 'list wins over the single language',
      languages: ['fr'],
      language: 'de',
      want: { code: 'fr', remember: true },
    },
    {
      name: 'nothing known keeps the current locale',
      languages: [],
      language: undefined,
      current: 'de',
      want: { code: 'de', remember: true },
    },
    {
      name: 'empty entries never match every locale',
      languages: ['', '-', 'de'],
      want: { code: 'de', remember: true },
    },
  ]

  it.each(cases)('$name', ({ stored = null, languages, language, current = 'en', want }) => {
    expect(chooseDesktopLocale({ stored, languages, language, current, locales })).toEqual(want)
  })

  it('prefers an exact language over an earlier prefix match', () => {
    const withRegional = [
      { code: 'en', language: 'en-US' },
      { code: 'gb', language: 'en-GB' },
    ]
    expect(
      chooseDesktopLocale({
        stored: null,
        languages: ['en-GB'],
        language: undefined,
        current: 'en',
        locales: withRegional,
      }),
    ).toEqual({
      code: 'gb',
      remember: true,
    })
    expect(
      chooseDesktopLocale({
        stored: null,
        languages: ['en-AU'],
        language: undefined,
        current: 'gb',
        locales: withRegional,
      }),
    ).toEqual({
      code: 'en',
      remember: true,
    })
  })
})

describe('desktopTarget', () => {
  it.each([
    ['a stored token', 'eyJhbGciOi', '/home'],
    ['no token', null, '/login'],
    ['an empty token', '', '/login'],
  ])('with %s goes to %s', (_name, token, want) => {
    expect(desktopTarget(token)).toBe(want)
  })
})

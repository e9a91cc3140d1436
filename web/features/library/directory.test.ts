import { describe, expect, it } from 'vitest'
import { domainUrl, matchesQuery } from './directory'
import { greetingName, greetingSlot } from './greeting'

describe('people and company search', () => {
  it.each<[string, Array<string | null | undefined>, string, boolean]>([
    ['', ['anything'], 'en', true],
    ['  ', [null], 'en', true],
    ['ACME', ['Ann', 'ann@acme.test'], 'en', true],
    ['corp', ['Ann', null, undefined, 'Globex Corporation'], 'en', true],
    ['bob', ['Ann', 'ann@acme.test'], 'en', false],
    // The locale's own lower-casing: dotted capital I in Turkish.
    ['istanbul', ['İSTANBUL Ltd'], 'tr', true],
    ['%', ['50% off'], 'en', true],
    ['.*', ['anything'], 'en', false],
  ])('%j in %j (%s): %s', (query, texts, locale, expected) => {
    expect(matchesQuery(query, texts, locale)).toBe(expected)
  })

  it.each([
    ['acme.test', 'https://acme.test'],
    ['  acme.test ', 'https://acme.test'],
    ['http://acme.test', 'http://acme.test'],
    ['HTTPS://acme.test/x', 'HTTPS://acme.test/x'],
    ['javascript:alert(1)', 'https://javascript:alert(1)'],
  ])('domain %s links to %s', (domain, url) => {
    expect(domainUrl(domain)).toBe(url)
  })
})

describe('greeting', () => {
  it.each([
    [4, 59, 'evening'],
    [5, 0, 'morning'],
    [11, 59, 'morning'],
    [12, 0, 'noon'],
    [13, 59, 'noon'],
    [14, 0, 'afternoon'],
    [17, 59, 'afternoon'],
    [18, 0, 'evening'],
    [0, 0, 'evening'],
  ])('%i:%i is %s', (h, m, slot) => {
    expect(greetingSlot(new Date(2026, 0, 1, h, m))).toBe(slot)
  })

  it.each<[string | null, 'us' | 'cn', string | null]>([
    ['Ann Lee', 'us', 'Ann'],
    ['Ann Lee', 'cn', 'Ann Lee'],
    ['  ', 'us', null],
    [null, 'cn', null],
  ])('name %j in %s is %j', (name, region, shown) => {
    expect(greetingName(name, region)).toBe(shown)
  })
})

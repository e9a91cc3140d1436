import { describe, expect, it } from 'vitest'
import { decideExternalPage, siteBase, stripLocaleSegment } from './externalPages'

const codes = ['en', 'de', 'fr', 'es', 'it']

describe('desktop external pages', () => {
  it.each([
    ['/de/pricing', '/pricing'],
    ['/pricing', '/pricing'],
    ['/de', '/'],
    ['/de/', '/'],
    ['/deutsch/pricing', '/deutsch/pricing'],
    ['/nl/pricing', '/nl/pricing'],
    ['/', '/'],
  ])('strips the locale of %s', (path, want) => {
    expect(stripLocaleSegment(path, codes)).toBe(want)
  })

  const base = 'http://site.test'
  it.each([
    [
      'a link to /de/pricing leaves the app and keeps query and fragment',
      { toPath: '/de/pricing', toFullPath: '/de/pricing?plan=pro#faq', fromPath: '/de/home', desktop: true },
      { action: 'open', url: 'http://site.test/de/pricing?plan=pro#faq', then: 'abort' },
    ],
    [
      'starting on /checkout lands on home',
      { toPath: '/checkout', toFullPath: '/checkout?x=1', fromPath: null, desktop: true },
      { action: 'open', url: 'http://site.test/checkout?x=1', then: 'home' },
    ],
    [
      'a reload of /it/checkout lands on home',
      { toPath: '/it/checkout', toFullPath: '/it/checkout', fromPath: '/it/checkout', desktop: true },
      { action: 'open', url: 'http://site.test/it/checkout', then: 'home' },
    ],
    [
      'checkout results stay inside',
      { toPath: '/checkout/return', toFullPath: '/checkout/return', fromPath: '/home', desktop: true },
      { action: 'pass' },
    ],
    [
      'a browser opens pricing normally',
      { toPath: '/pricing', toFullPath: '/pricing', fromPath: '/home', desktop: false },
      { action: 'pass' },
    ],
    [
      'a trailing slash is another path',
      { toPath: '/pricing/', toFullPath: '/pricing/', fromPath: '/home', desktop: true },
      { action: 'pass' },
    ],
  ])('%s', (_name, input, want) => {
    expect(decideExternalPage({ ...input, base, localeCodes: codes })).toEqual(want)
  })

  it.each([
    ['https://a.test', 'https://b.test', 'app://localhost', 'https://a.test'],
    ['', 'https://b.test', 'app://localhost', 'https://b.test'],
    ['', '', 'http://127.0.0.1:8787', 'http://127.0.0.1:8787'],
  ])('builds links on %j, then %j, then %j', (a, b, c, want) => {
    expect(siteBase(a, b, c)).toBe(want)
  })
})

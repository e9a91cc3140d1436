import { describe, expect, it } from 'vitest'
import {
  advertisingIds,
  attributionHeaders,
  captureFirstTouch,
  deriveAdvertisingIds,
  processAdvertisingParams,
  readAttribution,
  sanitizeAttributionUrl,
} from './attribution'
import { MemoryStore } from './testing'

describe('attribution', () => {
  it('stores the first touch once and never overwrites it', () => {
    const store = new MemoryStore()
    expect(captureFirstTouch('https://site.test/?utm_source=x', store, new Date(0))).toBe(false)
    expect(store.getItem('attribution')).toBeNull()
    expect(captureFirstTouch('https://site.test/p?gclid=G1&x=1', store, new Date(Date.UTC(2026, 0, 2)))).toBe(true)
    expect(captureFirstTouch('https://site.test/?fbclid=F2', store, new Date())).toBe(false)
    expect(readAttribution(store)).toEqual({
      version: 1,
      first_touch: {
        gclid: 'G1',
        msclkid: null,
        fbclid: null,
        initial_url: 'https://site.test/p?gclid=G1&x=1',
        captured_at: '2026-01-02T00:00:00.000Z',
      },
    })
  })

  it.each([
    ['wrong version', { version: 2, first_touch: { initial_url: 'u', captured_at: 'c' } }],
    ['no url', { version: 1, first_touch: { captured_at: 'c' } }],
    ['numeric time', { version: 1, first_touch: { initial_url: 'u', captured_at: 5 } }],
    ['no touch', { version: 1 }],
    ['not JSON', '{'],
    ['null', null],
  ])('ignores a stored record with %s', (_name, value) => {
    const store = new MemoryStore()
    store.setItem('attribution', typeof value === 'string' ? value : JSON.stringify(value))
    expect(readAttribution(store)).toBeNull()
  })

  it.each([
    [
      'credentials, fragment and other parameters go',
      'https://u:p@site.test/a?x=1&utm_source=s&UTM_Medium=m&fbclid=f&gclid=g#frag',
      'https://site.test/a?utm_source=s&UTM_Medium=m&fbclid=f',
    ],
    ['plain http stays', 'http://site.test/', 'http://site.test/'],
    ['other schemes give nothing', 'javascript:alert(1)', null],
    ['file URLs give nothing', 'file:///etc/passwd', null],
    ['unparsable text gives nothing', 'not a url', null],
    ['empty gives nothing', '', null],
  ])('sanitises: %s', (_name, input, want) => {
    expect(sanitizeAttributionUrl(input)).toBe(want)
  })

  it('builds the headers, dropping empty, long or unsafe identifiers', () => {
    expect(
      attributionHeaders({
        pageUrl: 'https://site.test/?fbclid=f#x',
        referrer: '',
        fbc: '  fb.1.2.f  ',
        fbp: 'x'.repeat(1025),
      }),
    ).toEqual({ 'X-Meta-Event-Source-Url': 'https://site.test/?fbclid=f', 'X-Meta-Fbc': 'fb.1.2.f' })
    expect(
      attributionHeaders({ pageUrl: 'app://localhost/home', referrer: 'https://r.test/?q=1', fbc: 'a\r\nb', fbp: ' ' }),
    ).toEqual({ 'X-Meta-Referrer-Url': 'https://r.test/' })
    expect(advertisingIds('a=1; _fbp=fb.1.1.9; _fbc=')).toEqual({ fbc: null, fbp: 'fb.1.1.9' })
  })

  it.each([
    [
      'a click id and no cookies gives a new click id and a new browser id',
      '?fbclid=Ab_1',
      '',
      'fb.1.1700.Ab_1',
      'fb.1.1700.1073741824',
    ],
    [
      'a stored click id for the same click is kept',
      '?fbclid=Ab_1',
      '_fbc=fb.1.99.Ab_1; _fbp=fb.1.99.7',
      'fb.1.99.Ab_1',
      'fb.1.99.7',
    ],
    [
      'a new click replaces the stored click id',
      '?fbclid=Cd',
      '_fbc=fb.1.99.Ab_1; _fbp=fb.1.99.7',
      'fb.1.1700.Cd',
      'fb.1.99.7',
    ],
    ['no click id keeps what is stored', '?utm_source=x', '_fbc=fb.1.99.Ab_1', 'fb.1.99.Ab_1', 'fb.1.1700.1073741824'],
    ['an empty click id counts as none', '?fbclid=', '', null, 'fb.1.1700.1073741824'],
  ])('derives the advertising ids: %s', (_name, search, cookie, fbc, fbp) => {
    expect(deriveAdvertisingIds(`https://site.test/${search}`, cookie, 1700, () => 0.5)).toEqual({ fbc, fbp })
  })

  it('keeps the derived ids in cookies and feeds them to the headers', () => {
    const written: string[] = []
    const jar = {
      get cookie() {
        return 'other=1'
      },
      set cookie(value: string) {
        written.push(value)
      },
    }
    const ids = processAdvertisingParams('https://site.test/?fbclid=Ab_1', jar, 1700, () => 0.25)
    expect(written).toEqual([
      '_fbc=fb.1.1700.Ab_1; path=/; max-age=7776000; SameSite=Lax',
      '_fbp=fb.1.1700.536870912; path=/; max-age=7776000; SameSite=Lax',
    ])
    expect(attributionHeaders({ pageUrl: 'https://site.test/', referrer: '', ...ids })).toMatchObject({
      'X-Meta-Fbc': 'fb.1.1700.Ab_1',
      'X-Meta-Fbp': 'fb.1.1700.536870912',
    })
    // A click id with characters a cookie cannot hold is sent, not stored.
    written.length = 0
    const odd = processAdvertisingParams('https://site.test/?fbclid=a%3Bb', jar, 1700, () => 0.25)
    expect(odd.fbc).toBe('fb.1.1700.a;b')
    expect(written.map((c) => c.split('=')[0])).toEqual(['_fbp'])
  })
})

import { describe, expect, it } from 'vitest'
import {
  advertisingIds,
  attributionHeaders,
  captureFirstTouch,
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
})

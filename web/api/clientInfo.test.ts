import { describe, expect, it } from 'vitest'
import { buildClientInfo, prune } from './clientInfo'

describe('client information', () => {
  it('prunes empty strings, objects and lists recursively but keeps null, false and zero', () => {
    expect(
      prune({ a: '', b: {}, c: [], d: { e: '', f: [{}, ''] }, g: false, h: 0, i: null, j: [1, '', { k: 'v' }] }),
    ).toEqual({ g: false, h: 0, i: null, j: [1, { k: 'v' }] })
    expect(prune({ only: { nested: '' } })).toBeUndefined()
  })

  it('leaves absent facts out of the record', () => {
    const info = buildClientInfo({
      navigator: {
        userAgent: 'UA',
        language: 'de-AT',
        languages: ['de-AT', 'en'],
        cookieEnabled: false,
        doNotTrack: null,
        hardwareConcurrency: 2,
        maxTouchPoints: 0,
        webdriver: false,
        onLine: true,
        userAgentData: { toJSON: () => ({ brands: [], mobile: false, platform: 'Linux' }) },
      },
      screen: { width: 1920, height: 1080, availWidth: 1920, availHeight: 1050, colorDepth: 24, pixelDepth: 24 },
      devicePixelRatio: 1,
      location: {
        href: 'https://site.test/login?utm_source=news&utm_medium=&x=1',
        pathname: '/login',
        search: '?utm_source=news&utm_medium=&x=1',
      },
      referrer: '',
      timeZone: 'Europe/Vienna',
      attribution: null,
      fingerprint: null,
    })
    expect(info).toEqual({
      browser: {
        user_agent: 'UA',
        language: 'de-AT',
        languages: ['de-AT', 'en'],
        cookie_enabled: false,
        do_not_track: null,
        hardware_concurrency: 2,
        max_touch_points: 0,
        webdriver: false,
        user_agent_data: { mobile: false, platform: 'Linux' },
      },
      screen: {
        width: 1920,
        height: 1080,
        avail_width: 1920,
        avail_height: 1050,
        color_depth: 24,
        pixel_depth: 24,
        device_pixel_ratio: 1,
      },
      page: {
        href: 'https://site.test/login?utm_source=news&utm_medium=&x=1',
        pathname: '/login',
        search: '?utm_source=news&utm_medium=&x=1',
      },
      utm: { utm_source: 'news' },
      time_zone: 'Europe/Vienna',
      on_line: true,
    })
    expect(info).not.toHaveProperty('fingerprint')
    expect(info).not.toHaveProperty('attribution')
  })
})

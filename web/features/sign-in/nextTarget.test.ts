import { describe, expect, it } from 'vitest'
import { signInTarget } from './nextTarget'

const CODES = ['en', 'de', 'fr', 'es', 'it']
const home = { path: '/home', query: {} }

describe('where the login page goes after a sign-in', () => {
  it.each([
    ['no next', null, home],
    ['a path', '/settings/profile', { path: '/settings/profile', query: {} }],
    [
      'a path with a query and fragment',
      '/file/t1?view=notes&x=1&x=2#top',
      { path: '/file/t1', query: { view: 'notes', x: ['1', '2'] } },
    ],
    ['a localised path', '/de/space/my', { path: '/space/my', query: {} }],
    ['a relative path', 'chat/c1', { path: '/chat/c1', query: {} }],
    ['an absolute address of this site', 'http://127.0.0.1:8787/home?tab=2', { path: '/home', query: { tab: '2' } }],
    ['another host', 'https://evil.test/settings', home],
    ['another port', 'http://127.0.0.1:9999/settings', home],
    ['another scheme', 'https://127.0.0.1:8787/settings', home],
    ['a scheme-relative address', '//evil.test/settings', home],
    ['a backslash host', '/\\evil.test', home],
    ['a path that becomes "//"', '/a/..//evil.test', home],
    ['script', 'javascript:alert(1)', home],
  ])('%s', (_, next, target) => {
    expect(signInTarget(next, 'http://127.0.0.1:8787/login?next=x', CODES)).toEqual(target)
  })

  it("works under the desktop program's own scheme, which has no web origin", () => {
    const page = 'app://localhost/de/login?next=%2Fhome'
    expect(signInTarget('/de/settings/profile?a=1', page, CODES)).toEqual({
      path: '/settings/profile',
      query: { a: '1' },
    })
    expect(signInTarget('app://elsewhere/settings', page, CODES)).toEqual(home)
  })
})

import { describe, expect, it, vi } from 'vitest'
import type { ApiReply } from '../../api/client'
import { decideHandoff, decodeBase64Url, type HandoffEnv } from './handoff'

const PAGE = 'https://site.test/desktop-authorize?state=ignored&code=ignored'

const b64url = (text: string, pad = false) => {
  const encoded = Buffer.from(text, 'utf8').toString('base64url')
  return pad ? encoded + '='.repeat((4 - (encoded.length % 4)) % 4) : encoded
}
const stateOf = (value: unknown, pad = false) => b64url(JSON.stringify(value), pad)
const DESKTOP = { desktop_state: 'ds-22/chars+', code_challenge: 'challenge-43' }
const STATE = stateOf(DESKTOP)

const signedIn = {
  access_token: 'tok',
  user: { token: 'u1' },
  desktop_authorization: { code: 'desk code', state: 'ds-22/chars+' },
}

function env(reply: ApiReply<unknown> | Error = { code: 0, msg: '', data: signedIn }) {
  return {
    signIn: vi.fn(async () => {
      if (reply instanceof Error) throw reply
      return reply as ApiReply<never>
    }),
    completeSignIn: vi.fn(async () => undefined),
    log: vi.fn(),
  } satisfies HandoffEnv
}

describe('hand-off page decision', () => {
  it.each([
    ['no state', undefined],
    ['not base64url', 'abc+/def'],
    ['not JSON', b64url('{desktop_state')],
    ['no code_challenge', stateOf({ desktop_state: 'ds' })],
    ['an empty desktop_state', stateOf({ desktop_state: '', code_challenge: 'c' })],
    ['a JSON array', stateOf(['ds', 'c'])],
  ])('%s: final view without a link, nothing sent', async (_, state) => {
    const e = env()
    await expect(decideHandoff({ state, code: 'g' }, PAGE, e)).resolves.toEqual({ redirect: null })
    expect(e.signIn).not.toHaveBeenCalled()
  })

  it('logs a state that cannot be decoded', async () => {
    const e = env()
    await decideHandoff({ state: 'abc+/def', code: 'g' }, PAGE, e)
    expect(e.log).toHaveBeenCalledWith('Failed to decode desktop authorization state:', expect.any(Error))
  })

  it.each([
    ['Google error', { error: 'access_denied', code: 'g' }, 'access_denied'],
    ['a missing code', {}, 'missing_google_code'],
  ])('%s goes back to the app with the state first, then the error', async (_, query, error) => {
    const e = env()
    const outcome = await decideHandoff({ state: STATE, ...query }, PAGE, e)
    expect(outcome.redirect).toBe(`skivra://auth-callback?state=ds-22%2Fchars%2B&error=${error}`)
    expect(e.signIn).not.toHaveBeenCalled()
  })

  it('signs in for the desktop and hands back the desktop code, then its state', async () => {
    const e = env()
    const padded = stateOf({ ...DESKTOP, extra: 1 }, true)
    expect(padded).toMatch(/=$/)
    const outcome = await decideHandoff({ state: padded, code: 'g code' }, PAGE, e)
    expect(e.signIn).toHaveBeenCalledWith({
      code: 'g code',
      redirect_uri: 'https://site.test/desktop-authorize',
      platform: 'desktop',
      desktop_state: 'ds-22/chars+',
      code_challenge: 'challenge-43',
      calendar: true,
    })
    expect(e.completeSignIn).toHaveBeenCalledWith({ accessToken: 'tok', user: { token: 'u1' }, method: 'google' })
    expect(outcome.redirect).toBe('skivra://auth-callback?code=desk%20code&state=ds-22%2Fchars%2B')
  })

  it.each([
    ['a refused sign-in with a message', { code: 1005, msg: 'unavailable', data: null }, 'unavailable'],
    ['a refused sign-in without a message', { code: 1005, msg: '', data: null }, 'google_sign_in_failed'],
    ['success without a token', { code: 0, msg: '', data: { ...signedIn, access_token: '' } }, 'google_sign_in_failed'],
    ['success without a user', { code: 0, msg: '', data: { ...signedIn, user: null } }, 'google_sign_in_failed'],
    [
      'no desktop authorization',
      { code: 0, msg: '', data: { ...signedIn, desktop_authorization: null } },
      'desktop_authorization_failed',
    ],
    [
      'a desktop authorization without its state',
      { code: 0, msg: '', data: { ...signedIn, desktop_authorization: { code: 'x', state: 7 } } },
      'desktop_authorization_failed',
    ],
  ])('%s: back to the app with error %s, no browser session', async (_, reply, error) => {
    const e = env(reply)
    const outcome = await decideHandoff({ state: STATE, code: 'g' }, PAGE, e)
    expect(outcome.redirect).toBe(`skivra://auth-callback?state=ds-22%2Fchars%2B&error=${error}`)
    expect(e.completeSignIn).not.toHaveBeenCalled()
  })

  it('a thrown failure is logged and reported as desktop_authorization_failed', async () => {
    const failure = new Error('network down')
    const e = env(failure)
    const outcome = await decideHandoff({ state: STATE, code: 'g' }, PAGE, e)
    expect(e.log).toHaveBeenCalledWith('Desktop authorization callback failed:', failure)
    expect(outcome.redirect).toBe('skivra://auth-callback?state=ds-22%2Fchars%2B&error=desktop_authorization_failed')
  })
})

describe('base64url', () => {
  it('takes text with and without padding, and refuses the other alphabet and bad lengths', () => {
    expect(decodeBase64Url(b64url('ü?>'))).toBe('ü?>')
    expect(decodeBase64Url(b64url('ab', true))).toBe('ab')
    expect(() => decodeBase64Url(Buffer.from('ü?>').toString('base64'))).toThrow()
    expect(() => decodeBase64Url('abcde')).toThrow()
  })
})

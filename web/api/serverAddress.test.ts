import { describe, expect, it } from 'vitest'
import { LOCAL_ORIGIN, publicRuntimeConfig } from '../app/runtime-config'
import {
  chooseServerOrigin,
  parseServerAddress,
  rebaseLocalAddresses,
  SERVER_ADDRESS_PROBLEMS,
  type ServerAddressInputs,
} from './serverAddress'

describe('parseServerAddress', () => {
  it.each([
    ['https://skivra.example.com', 'https://skivra.example.com'],
    ['  https://skivra.example.com/  ', 'https://skivra.example.com'],
    ['HTTP://Team.Example:8080', 'http://team.example:8080'],
    ['http://10.0.0.5:8787/', 'http://10.0.0.5:8787'],
    ['http://[::1]:9000', 'http://[::1]:9000'],
    ['https://skivra.example.com:443', 'https://skivra.example.com'],
  ])('takes %j as %s', (text, origin) => {
    expect(parseServerAddress(text)).toEqual({ ok: true, origin })
  })

  it.each([
    ['', SERVER_ADDRESS_PROBLEMS.notUrl],
    ['skivra.example.com', SERVER_ADDRESS_PROBLEMS.notUrl],
    ['http:skivra.example.com', SERVER_ADDRESS_PROBLEMS.notUrl],
    ['http:\\\\skivra.example.com', SERVER_ADDRESS_PROBLEMS.notUrl],
    ['ftp://skivra.example.com', SERVER_ADDRESS_PROBLEMS.scheme],
    ['javascript://x/%0aalert(1)', SERVER_ADDRESS_PROBLEMS.scheme],
    ['file:///etc/passwd', SERVER_ADDRESS_PROBLEMS.scheme],
    ['https://user:secret@skivra.example.com', SERVER_ADDRESS_PROBLEMS.credentials],
    ['https://skivra.example.com@evil.example', SERVER_ADDRESS_PROBLEMS.credentials],
    ['https://skivra.example.com/api', SERVER_ADDRESS_PROBLEMS.path],
    ['https://skivra.example.com/api/..', SERVER_ADDRESS_PROBLEMS.path],
    ['https://skivra.example.com//', SERVER_ADDRESS_PROBLEMS.path],
    ['https://skivra.example.com?', SERVER_ADDRESS_PROBLEMS.path],
    ['https://skivra.example.com/#', SERVER_ADDRESS_PROBLEMS.path],
    ['https://skivra.example.com\\', SERVER_ADDRESS_PROBLEMS.path],
    ['https://skivra.example.com/?next=x', SERVER_ADDRESS_PROBLEMS.path],
  ])('refuses %j', (text, problem) => {
    expect(parseServerAddress(text)).toEqual({ ok: false, problem })
  })
})

describe('chooseServerOrigin', () => {
  const served = { protocol: 'http:', origin: 'http://127.0.0.1:40123' }
  const app = { protocol: 'app:', origin: 'app://localhost' }
  const base: ServerAddressInputs = { page: served, desktop: false, dev: false, desktopOrigin: null }

  it.each<[string, Partial<ServerAddressInputs>, string]>([
    ['a page served over http uses its own origin', {}, 'http://127.0.0.1:40123'],
    [
      'a page served over https uses its own origin',
      { page: { protocol: 'https:', origin: 'https://notes.example.org' } },
      'https://notes.example.org',
    ],
    ['a development server keeps the local server', { dev: true }, LOCAL_ORIGIN],
    ['a page opened from a file keeps the local server', { page: { protocol: 'file:', origin: 'null' } }, LOCAL_ORIGIN],
    ['a browser ignores a desktop origin', { desktopOrigin: 'https://team.example' }, 'http://127.0.0.1:40123'],
    ['the desktop program defaults to the local server', { page: app, desktop: true }, LOCAL_ORIGIN],
    [
      'the desktop program uses the server it chose',
      { page: app, desktop: true, desktopOrigin: 'http://10.0.0.5:8787' },
      'http://10.0.0.5:8787',
    ],
    [
      'an unusable answer falls back to the local server',
      { page: app, desktop: true, desktopOrigin: 'https://team.example/api' },
      LOCAL_ORIGIN,
    ],
    [
      'the desktop program served over http still follows its own choice',
      { desktop: true, desktopOrigin: 'https://team.example' },
      'https://team.example',
    ],
  ])('%s', (_case, inputs, origin) => {
    expect(chooseServerOrigin({ ...base, ...inputs })).toBe(origin)
  })
})

describe('rebaseLocalAddresses', () => {
  it('moves every local address of the profile onto the origin and leaves the rest', () => {
    const config = structuredClone({ ...publicRuntimeConfig, i18n: { baseUrl: LOCAL_ORIGIN } })
    rebaseLocalAddresses(config, 'https://team.example')
    expect(config.apiBase).toBe('https://team.example')
    expect(config.desktopAuthorizeBaseUrl).toBe('https://team.example')
    expect(config.scripts.googleSignIn.src).toBe('https://team.example/gsi/client')
    expect(config.analytics.apiUrl).toBe('https://team.example/api/analytics')
    expect(config.i18n.baseUrl).toBe('https://team.example')
    // What is not an address on the local origin stays as built.
    expect(config.scripts.googleSignIn.clientId).toBe('skivra-local')
    expect(config.analytics.clientId).toBe(publicRuntimeConfig.analytics.clientId)
    expect(config.analytics.sessionReplay).toEqual(publicRuntimeConfig.analytics.sessionReplay)
    expect(config.baseUrl).toBe('')
    expect(config.region).toBe(publicRuntimeConfig.region)
  })

  it.each([
    ['a deployment address', 'https://api.skivra.example', 'https://api.skivra.example'],
    ['another port with the same prefix', `${LOCAL_ORIGIN}1/x`, `${LOCAL_ORIGIN}1/x`],
    [
      'a host that starts like the local one',
      'http://127.0.0.1:8787.evil.example',
      'http://127.0.0.1:8787.evil.example',
    ],
    ['the local origin with a query', `${LOCAL_ORIGIN}?a=1`, 'https://team.example?a=1'],
    ['the local origin with a fragment', `${LOCAL_ORIGIN}#x`, 'https://team.example#x'],
    ['the local origin mid-text', `see ${LOCAL_ORIGIN}`, `see ${LOCAL_ORIGIN}`],
  ])('%s', (_case, value, expected) => {
    const config = { nested: { value } }
    rebaseLocalAddresses(config, 'https://team.example')
    expect(config.nested.value).toBe(expected)
  })
})

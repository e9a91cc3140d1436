import { describe, expect, it } from 'vitest'
import { MemoryStore } from '../../api/testing'
import { LOCALE_PREFERENCE_KEY, readLocalePreference, writeLocalePreference, type CookieJar } from './localePreference'

/** A cookie jar that keeps cookies like a browser page served over http(s). */
class BrowserJar implements CookieJar {
  private jar = new Map<string, string>()
  get cookie() {
    return [...this.jar].map(([k, v]) => `${k}=${v}`).join('; ')
  }
  set cookie(line: string) {
    const [pair] = line.split(';')
    const eq = pair!.indexOf('=')
    this.jar.set(pair!.slice(0, eq).trim(), pair!.slice(eq + 1).trim())
  }
  lastWrite = ''
}

/** The desktop program's custom scheme: writes are accepted and dropped. */
class DroppingJar implements CookieJar {
  writes: string[] = []
  get cookie() {
    return ''
  }
  set cookie(line: string) {
    this.writes.push(line)
  }
}

describe('locale preference', () => {
  it('writes a one-year cookie on path / and reads it back', () => {
    const jar = new DroppingJar()
    writeLocalePreference('de', jar, new MemoryStore())
    expect(jar.writes).toEqual([`${LOCALE_PREFERENCE_KEY}=de; path=/; max-age=31536000; SameSite=Lax`])

    const browser = new BrowserJar()
    const store = new MemoryStore()
    writeLocalePreference('fr', browser, store)
    expect(readLocalePreference(browser, store)).toBe('fr')
    expect(store.data.has(LOCALE_PREFERENCE_KEY)).toBe(false)
  })

  it('falls back to local storage where cookies do not persist', () => {
    const jar = new DroppingJar()
    const store = new MemoryStore()
    expect(readLocalePreference(jar, store)).toBeNull()
    writeLocalePreference('it', jar, store)
    expect(store.getItem(LOCALE_PREFERENCE_KEY)).toBe('it')
    expect(readLocalePreference(jar, store)).toBe('it')
  })

  it('prefers the cookie and drops a stale stored copy once cookies work', () => {
    const jar = new BrowserJar()
    const store = new MemoryStore()
    store.setItem(LOCALE_PREFERENCE_KEY, 'es')
    jar.cookie = `${LOCALE_PREFERENCE_KEY}=de`
    expect(readLocalePreference(jar, store)).toBe('de')
    writeLocalePreference('fr', jar, store)
    expect(readLocalePreference(jar, store)).toBe('fr')
    expect(store.getItem(LOCALE_PREFERENCE_KEY)).toBeNull()
  })

  it('finds the cookie among others and survives broken storage', () => {
    const jar = { cookie: `other=1; ${LOCALE_PREFERENCE_KEY}=es; x_${LOCALE_PREFERENCE_KEY}=de` }
    expect(readLocalePreference(jar)).toBe('es')
    const broken = {
      getItem(): string | null {
        throw new Error('SecurityError')
      },
      setItem() {
        throw new Error('QuotaExceededError')
      },
      removeItem() {},
    }
    const dropping = new DroppingJar()
    expect(() => writeLocalePreference('de', dropping, broken)).not.toThrow()
    expect(readLocalePreference(dropping, broken)).toBeNull()
  })
})

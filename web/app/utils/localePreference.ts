// The remembered interface locale ("i18n_redirected").
//
// In a browser it is a cookie. The desktop program serves the front end from a
// custom URI scheme, where the web view keeps no cookies: document.cookie accepts
// the write and then reads back without it. There the preference falls back to
// local storage under the same name. The cookie stays the primary store so the
// public site keeps the usual behaviour; the copy in local storage is kept only
// while cookies do not persist, so a stale copy can never override a cookie.

export const LOCALE_PREFERENCE_KEY = 'i18n_redirected'
const MAX_AGE_SECONDS = 365 * 24 * 60 * 60

export interface CookieJar {
  cookie: string
}

export interface KeyValueStore {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
}

function readCookie(jar: CookieJar, name: string): string | null {
  for (const part of jar.cookie.split(';')) {
    const eq = part.indexOf('=')
    if (eq < 0) continue
    if (part.slice(0, eq).trim() !== name) continue
    try {
      return decodeURIComponent(part.slice(eq + 1).trim())
    } catch {
      return null
    }
  }
  return null
}

// Storage can be disabled or full; the preference is then simply not kept there.
function storeGet(store: KeyValueStore | undefined): string | null {
  try {
    return store?.getItem(LOCALE_PREFERENCE_KEY) ?? null
  } catch {
    return null
  }
}

function storeSet(store: KeyValueStore | undefined, code: string | null) {
  try {
    if (code === null) store?.removeItem(LOCALE_PREFERENCE_KEY)
    else store?.setItem(LOCALE_PREFERENCE_KEY, code)
  } catch {
    // see storeGet
  }
}

export function readLocalePreference(jar: CookieJar, store?: KeyValueStore): string | null {
  return readCookie(jar, LOCALE_PREFERENCE_KEY) || storeGet(store) || null
}

export function writeLocalePreference(code: string, jar: CookieJar, store?: KeyValueStore): void {
  jar.cookie = `${LOCALE_PREFERENCE_KEY}=${encodeURIComponent(code)}; path=/; max-age=${MAX_AGE_SECONDS}; SameSite=Lax`
  storeSet(store, readCookie(jar, LOCALE_PREFERENCE_KEY) === code ? null : code)
}

// Where the login page goes after a sign-in. `next` comes from the address
// bar, so anything that leaves this site is refused.
import { stripLocaleSegment } from '../../app/utils/externalPages'

export const HOME = '/home'

export interface SignInTarget {
  /** Locale-free path; the caller localises it. */
  path: string
  query: Record<string, string | string[]>
}

function queryOf(params: URLSearchParams): Record<string, string | string[]> {
  const query: Record<string, string | string[]> = {}
  for (const key of new Set(params.keys())) {
    const values = params.getAll(key)
    query[key] = values.length === 1 ? values[0]! : values
  }
  return query
}

/**
 * `next` resolved against the page's address: its path (without a locale
 * prefix) and query. A value that resolves to another scheme or host, or to
 * a path the router would take for another host ("//…"), gives "/home".
 * Scheme and host are compared rather than origins, since the desktop
 * program's own scheme has no origin of its own ("null").
 */
export function signInTarget(next: unknown, pageUrl: string, localeCodes: readonly string[]): SignInTarget {
  const home = { path: HOME, query: {} }
  if (typeof next !== 'string' || !next) return home
  let page: URL
  let url: URL
  try {
    page = new URL(pageUrl)
    url = new URL(next, page)
  } catch {
    return home
  }
  const sameSite = url.protocol === page.protocol && url.host === page.host
  if (!sameSite || !url.pathname.startsWith('/') || url.pathname.startsWith('//')) return home
  return { path: stripLocaleSegment(url.pathname, localeCodes), query: queryOf(url.searchParams) }
}

import { describe, expect, it, vi } from 'vitest'
import { ApiError, createApiClient, type ApiFailureKind } from './client'
import { MemoryStore } from './testing'

interface Seen {
  url: string
  method: string
  headers: Record<string, string>
  body: unknown
}

function setup(reply: (seen: Seen) => Response | Promise<Response>) {
  const store = new MemoryStore()
  const seen: Seen[] = []
  const toasts: ApiFailureKind[] = []
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const request = new Request(input, init)
    const entry: Seen = {
      url: request.url,
      method: request.method,
      headers: Object.fromEntries(request.headers),
      body: request.method === 'GET' ? undefined : await request.clone().text(),
    }
    seen.push(entry)
    return reply(entry)
  })
  const api = createApiClient({
    baseURL: 'http://api.test',
    store: () => store,
    notify: (kind) => toasts.push(kind),
    extraHeaders: (url) => (url.origin === 'http://api.test' ? { 'X-Meta-Event-Source-Url': 'http://site.test/' } : {}),
    fetch: fetch as typeof globalThis.fetch,
  })
  return { api, store, seen, toasts }
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } })

describe('API client', () => {
  it('reads the session headers from storage for every request', async () => {
    const { api, store, seen } = setup(() => json({ code: 0, msg: '', data: null }))
    await api.post('/api/auth/me')
    store.setItem('jwt-token', 'tok-1')
    store.setItem('current-workspace-token', 'ws-1')
    await api.get('/api/auth/grants', { query: { status: 'active' } })
    store.removeItem('jwt-token')
    store.removeItem('current-workspace-token')
    await api.post('/api/audio/sync', { tokens: ['a'] })

    expect(seen.map((s) => [s.method, s.url, s.headers.authorization, s.headers['x-workspace-token']])).toEqual([
      ['POST', 'http://api.test/api/auth/me', undefined, undefined],
      ['GET', 'http://api.test/api/auth/grants?status=active', 'Bearer tok-1', 'ws-1'],
      ['POST', 'http://api.test/api/audio/sync', undefined, undefined],
    ])
    expect(seen[2]!.body).toBe('{"tokens":["a"]}')
    expect(seen.every((s) => s.headers['x-meta-event-source-url'] === 'http://site.test/')).toBe(true)
  })

  it('sends the fallback token only while storage cannot be read; a sign-out elsewhere removes both headers', async () => {
    const { api, store, seen } = setup(() => json({ code: 0, msg: '', data: null }))
    store.setItem('jwt-token', 'tok-1')
    store.setItem('current-workspace-token', 'ws-1')
    api.useToken('tok-1') // what a sign-in in this tab does
    await api.get('/api/a')
    // Another tab signs out: it removes both keys; this tab still holds the fallback.
    store.removeItem('jwt-token')
    store.removeItem('current-workspace-token')
    await api.get('/api/b')
    // Storage that refuses every read leaves the fallback as the only source.
    store.getItem = () => {
      throw new DOMException('The operation is insecure.', 'SecurityError')
    }
    await api.get('/api/c')
    api.useToken(null)
    await api.get('/api/d')

    expect(seen.map((s) => [s.headers.authorization, s.headers['x-workspace-token']])).toEqual([
      ['Bearer tok-1', 'ws-1'],
      [undefined, undefined],
      ['Bearer tok-1', undefined],
      [undefined, undefined],
    ])
  })

  it('uses the fallback token when there is no storage at all', async () => {
    const seen: string[] = []
    const api = createApiClient({
      baseURL: 'http://api.test',
      store: () => undefined,
      fetch: (async (input: RequestInfo | URL, init?: RequestInit) => {
        seen.push(new Request(input, init).headers.get('authorization') ?? '')
        return json({ code: 0, msg: '', data: null })
      }) as typeof globalThis.fetch,
    })
    api.useToken('tok-2')
    await api.get('/api/a')
    expect(seen).toEqual(['Bearer tok-2'])
  })

  it('hands a status-200 envelope to the caller whatever its code', async () => {
    const { api, toasts } = setup(() => json({ code: 2006, msg: 'no access', data: { a: 1 } }))
    await expect(api.get('/api/audio/single')).resolves.toEqual({ code: 2006, msg: 'no access', data: { a: 1 } })
    expect(toasts).toEqual([])
  })

  const failures: Array<{
    name: string
    reply: () => Response | Promise<Response>
    skip?: boolean
    message: string | RegExp
    status: number
    toasts: ApiFailureKind[]
  }> = [
    {
      name: '204',
      reply: () => new Response(null, { status: 204 }),
      message: 'http status: 204',
      status: 204,
      toasts: [],
    },
    {
      name: '201 with a body',
      reply: () => json({ code: 0 }, 201),
      message: 'http status: 201',
      status: 201,
      toasts: [],
    },
    {
      name: '401',
      reply: () => json({ code: 401, msg: 'no session' }, 401),
      message: 'http status: 401',
      status: 401,
      toasts: ['unauthorized'],
    },
    {
      name: '401 with skipGlobalErrorToast',
      reply: () => json({}, 401),
      skip: true,
      message: 'http status: 401',
      status: 401,
      toasts: ['unauthorized'],
    },
    { name: '500', reply: () => json({}, 500), message: 'http status: 500', status: 500, toasts: ['server'] },
    {
      name: '500 opted out',
      reply: () => json({}, 500),
      skip: true,
      message: 'http status: 500',
      status: 500,
      toasts: [],
    },
    {
      name: '302 without a location',
      reply: () => new Response('', { status: 302 }),
      message: 'http status: 302',
      status: 302,
      toasts: ['server'],
    },
    {
      name: 'network failure',
      reply: () => Promise.reject(new TypeError('Failed to fetch')),
      message: /Failed to fetch/,
      status: 0,
      toasts: ['server'],
    },
    {
      name: 'network failure opted out',
      reply: () => Promise.reject(new TypeError('Failed to fetch')),
      skip: true,
      message: /Failed to fetch/,
      status: 0,
      toasts: [],
    },
  ]

  it.each(failures)('fails on $name with the right toast', async ({ reply, skip, message, status, toasts: want }) => {
    const { api, toasts, seen } = setup(reply)
    const error = await api.post('/api/x', {}, { skipGlobalErrorToast: skip }).catch((e: unknown) => e)
    expect(error).toBeInstanceOf(ApiError)
    expect((error as ApiError).message).toMatch(message)
    expect((error as ApiError).status).toBe(status)
    expect(toasts).toEqual(want)
    // No retry, whatever the failure.
    expect(seen).toHaveLength(1)
  })

  it('shows nothing for a cancelled request', async () => {
    const { api, toasts } = setup(
      (s) =>
        new Promise((_resolve, reject) => {
          void s
          setTimeout(() => reject(new DOMException('The operation was aborted.', 'AbortError')), 5)
        }),
    )
    const controller = new AbortController()
    const pending = api.get('/api/slow', { signal: controller.signal }).catch((e: unknown) => e)
    controller.abort()
    const error = (await pending) as ApiError
    expect(error.cancelled).toBe(true)
    expect(toasts).toEqual([])
  })

  it('keeps attribution headers off other origins and gives streaming callers the session headers', async () => {
    const { api, store, seen } = setup(() => json({ code: 0, msg: '', data: null }))
    await api.get('http://other.test/x')
    expect(seen[0]!.headers['x-meta-event-source-url']).toBeUndefined()
    store.setItem('jwt-token', 't')
    expect(api.sessionHeaders()).toEqual({ Authorization: 'Bearer t' })
  })
})

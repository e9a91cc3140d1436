// The one HTTP client for the service's REST API.
//
// Every request reads the session token and the current workspace from local
// storage, so a sign-in, a workspace switch or a sign-out applies to the very
// next request. Only HTTP status 200 counts as delivered; the caller then checks
// the envelope's `code`. There is no retry and no token refresh: a 401 shows the
// sign-in toast and the session stays as it is until the user signs out.
import { FetchError, ofetch, type FetchOptions } from 'ofetch'
import { readItem, readItemIfReadable, STORAGE_KEYS, type KeyValueStore } from './storage'

/** The reply envelope of every API call. */
export interface ApiReply<T = unknown> {
  code: number
  msg: string
  data: T
}

export type ApiFailureKind = 'unauthorized' | 'server'

export interface ApiRequestOptions {
  query?: Record<string, unknown>
  headers?: Record<string, string>
  signal?: AbortSignal
  /** The caller expects failures and shows its own message. */
  skipGlobalErrorToast?: boolean
}

export class ApiError extends Error {
  constructor(
    message: string,
    /** The HTTP status, or 0 when no reply arrived. */
    readonly status: number,
    readonly cancelled = false,
    readonly data?: unknown,
  ) {
    super(message)
    this.name = 'ApiError'
  }
}

export const HTTP_STATUS_PREFIX = 'http status: '

export interface ApiClientOptions {
  baseURL: string
  store?: () => KeyValueStore | undefined
  /** Shows the global failure toast of a kind. */
  notify?: (kind: ApiFailureKind) => void
  /** Extra headers for a request to this absolute URL (attribution). */
  extraHeaders?: (url: URL) => Record<string, string>
  /** The fetch to use; tests hand in their own. */
  fetch?: typeof globalThis.fetch
}

export interface ApiClient {
  readonly baseURL: string
  request<T = unknown>(method: string, path: string, body?: unknown, options?: ApiRequestOptions): Promise<ApiReply<T>>
  get<T = unknown>(path: string, options?: ApiRequestOptions): Promise<ApiReply<T>>
  post<T = unknown>(path: string, body?: unknown, options?: ApiRequestOptions): Promise<ApiReply<T>>
  put<T = unknown>(path: string, body?: unknown, options?: ApiRequestOptions): Promise<ApiReply<T>>
  patch<T = unknown>(path: string, body?: unknown, options?: ApiRequestOptions): Promise<ApiReply<T>>
  delete<T = unknown>(path: string, options?: ApiRequestOptions): Promise<ApiReply<T>>
  /** The two session headers as they stand now (for streaming calls made with fetch). */
  sessionHeaders(): Record<string, string>
  /**
   * The token to send when local storage cannot be read at all (missing, or
   * disabled by the browser); readable storage always decides. Null forgets it.
   */
  useToken(token: string | null): void
}

function isAbort(error: unknown): boolean {
  const cause = error instanceof FetchError ? error.cause : error
  return (cause as { name?: string } | undefined)?.name === 'AbortError'
}

export function createApiClient(options: ApiClientOptions): ApiClient {
  const store = options.store ?? (() => undefined)
  const raw = ofetch.create(
    {
      baseURL: options.baseURL,
      retry: false,
      // Status decisions are ours: see request().
      ignoreResponseError: true,
    },
    options.fetch ? { fetch: options.fetch } : undefined,
  )

  let fallbackToken: string | null = null

  function sessionHeaders(): Record<string, string> {
    const headers: Record<string, string> = {}
    // The fallback stands in only for storage that cannot be read: a token
    // removed from readable storage (sign-out in another tab) is gone.
    const stored = readItemIfReadable(STORAGE_KEYS.jwtToken, store())
    const token = stored === undefined ? fallbackToken : stored
    if (token) headers.Authorization = `Bearer ${token}`
    const workspace = readItem(STORAGE_KEYS.currentWorkspaceToken, store())
    if (workspace) headers['X-Workspace-Token'] = workspace
    return headers
  }

  function absolute(path: string): URL | null {
    try {
      return new URL(path, options.baseURL)
    } catch {
      return null
    }
  }

  function fail(error: ApiError, skipToast: boolean | undefined): never {
    // A reply in the success range other than 200 is a failure of the call, not of the server.
    if (error.status >= 200 && error.status < 300) throw error
    if (error.status === 401) options.notify?.('unauthorized')
    else if (!error.cancelled && !skipToast) options.notify?.('server')
    throw error
  }

  async function request<T>(
    method: string,
    path: string,
    body?: unknown,
    opts: ApiRequestOptions = {},
  ): Promise<ApiReply<T>> {
    const url = absolute(path)
    const headers: Record<string, string> = {
      ...(url ? options.extraHeaders?.(url) : {}),
      ...opts.headers,
      ...sessionHeaders(),
    }
    const fetchOptions: FetchOptions<'json'> = {
      method,
      headers,
      query: opts.query,
      signal: opts.signal,
      body: body as FetchOptions['body'],
    }
    let response
    try {
      response = await raw.raw<ApiReply<T>>(path, fetchOptions)
    } catch (error) {
      const cancelled = isAbort(error) || Boolean(opts.signal?.aborted)
      const status = error instanceof FetchError ? (error.response?.status ?? 0) : 0
      const message = error instanceof Error ? error.message : String(error)
      return fail(new ApiError(cancelled ? 'request cancelled' : message, status, cancelled), opts.skipGlobalErrorToast)
    }
    if (response.status !== 200) {
      return fail(
        new ApiError(`${HTTP_STATUS_PREFIX}${response.status}`, response.status, false, response._data),
        opts.skipGlobalErrorToast,
      )
    }
    return response._data as ApiReply<T>
  }

  return {
    baseURL: options.baseURL,
    request,
    get: (path, opts) => request('GET', path, undefined, opts),
    post: (path, body, opts) => request('POST', path, body ?? {}, opts),
    put: (path, body, opts) => request('PUT', path, body ?? {}, opts),
    patch: (path, body, opts) => request('PATCH', path, body ?? {}, opts),
    delete: (path, opts) => request('DELETE', path, undefined, opts),
    sessionHeaders,
    useToken(token) {
      fallbackToken = token || null
    },
  }
}

/** Whether a reply is a success of the service (status 200 was already checked). */
export function isOk<T>(reply: ApiReply<T> | null | undefined): reply is ApiReply<T> {
  return Boolean(reply) && reply!.code === 0
}

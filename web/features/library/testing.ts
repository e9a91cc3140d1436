// Test doubles of the library tests: a scripted service behind the session
// services, answering by path.
import { vi } from 'vitest'
import type { ApiClient, ApiReply } from '../../api/client'
import { provideSessionServices } from '../../api/services'
import { STORAGE_KEYS } from '../../api/storage'
import { MemoryStore } from '../../api/testing'

export interface Call {
  method: string
  path: string
  body?: unknown
  query?: Record<string, unknown>
}

export type Answer = (call: Call) => Promise<ApiReply<unknown>> | ApiReply<unknown>

export const ok = (data: unknown): ApiReply<unknown> => ({ code: 0, msg: '', data })

export function fakeService(options: { signedIn?: boolean; workspace?: string | null } = {}) {
  const store = new MemoryStore()
  if (options.signedIn ?? true) store.setItem(STORAGE_KEYS.jwtToken, 'jwt')
  if (options.workspace !== null) store.setItem(STORAGE_KEYS.currentWorkspaceToken, options.workspace ?? 'ws-a')
  const calls: Call[] = []
  const answers = new Map<string, Answer>()
  const request = vi.fn(
    async (method: string, path: string, body?: unknown, opts?: { query?: Record<string, unknown> }) => {
      const call = { method, path, body, query: opts?.query }
      calls.push(call)
      const answer = answers.get(path)
      if (!answer) throw new Error(`unexpected call ${method} ${path}`)
      return answer(call)
    },
  )
  const log = vi.fn()
  provideSessionServices({
    api: { request } as unknown as ApiClient,
    analytics: { track: vi.fn(), identify: vi.fn(), clear: vi.fn() },
    openLogin: vi.fn(),
    store: () => store,
    log,
  })
  return {
    store,
    calls,
    log,
    answer(path: string, answer: Answer) {
      answers.set(path, answer)
    },
    callsTo: (path: string) => calls.filter((c) => c.path === path),
  }
}

/** A promise with its resolve at hand, for replies that arrive out of order. */
export function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export const items = (...tokens: string[]) => tokens.map((token) => ({ token, filename: token }))

export const tokens = (list: Array<{ token: string }>) => list.map((i) => i.token)

// Test doubles shared by the account forms' tests.
import { vi } from 'vitest'
import type { ApiReply } from '../../api/client'
import type { FormServices } from './formServices'

type Reply = ApiReply<unknown> | Error
interface Call {
  method: string
  path: string
  body?: unknown
}

/** A client whose replies are queued per path; every call is recorded. */
export function fakeServices() {
  const calls: Call[] = []
  const replies = new Map<string, Array<Reply | Promise<Reply>>>()
  async function answer(method: string, path: string, body?: unknown) {
    calls.push(body === undefined ? { method, path } : { method, path, body })
    const next = await (replies.get(path)?.shift() ?? { code: 0, msg: '', data: null })
    if (next instanceof Error) throw next
    return next
  }
  const notices: Array<[string, string]> = []
  const reloadUser = vi.fn(async () => null)
  const services: FormServices = {
    api: {
      get: (path) => answer('GET', path),
      put: (path, body) => answer('PUT', path, body),
      request: (method, path, body) => answer(method, path, body),
    } as FormServices['api'],
    notify: (key, color) => void notices.push([key, color]),
    reloadUser,
  }
  return {
    services,
    calls,
    notices,
    reloadUser,
    reply(path: string, ...next: Array<Reply | Promise<Reply>>) {
      replies.set(path, [...(replies.get(path) ?? []), ...next])
    },
  }
}

export const ok = (data: unknown = null): ApiReply<unknown> => ({ code: 0, msg: '', data })
export const refused = (code: number): ApiReply<unknown> => ({ code, msg: 'no', data: null })
export const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

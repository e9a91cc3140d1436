import { mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient, ApiReply } from '~~/api/client'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import { STORAGE_KEYS } from '~~/api/storage'
import { useUserStore } from '~~/api/user'
import ChatConversation from './ChatConversation.vue'

let original: SessionServices
let posts: Array<{ url: string; body: Record<string, unknown> }>
let streams: Map<string, string>
const ok = (data: unknown): ApiReply<unknown> => ({ code: 0, msg: '', data })

const block = (event: string, data: unknown) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`
const answer = (id: string, content = '', tool_calls: unknown[] = []) => ({
  type: 'assistant_msg',
  id,
  content,
  reasoning_content: '',
  tool_calls,
})

beforeEach(() => {
  original = sessionServices()
  posts = []
  streams = new Map()
  const api = {
    ...original.api,
    baseURL: 'http://api.test',
    sessionHeaders: () => ({ Authorization: 'Bearer jwt' }),
    request: async (_method: string, path: string) => {
      if (path === '/api/workspace-chat/detail') {
        return ok({
          chat_token: 'c1',
          title: '',
          scope: { type: 'my_space' },
          messages: [{ type: 'user_msg', id: 'q1', content: 'what about the budget?' }],
        })
      }
      return ok(null)
    },
  } as ApiClient
  provideSessionServices({ ...original, api, log: vi.fn() })
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    posts.push({ url, body: JSON.parse(String(init.body)) })
    const path = new URL(url).pathname
    return new Response(streams.get(path) ?? '', { status: 200 })
  })
  window.localStorage.setItem(STORAGE_KEYS.jwtToken, 'jwt')
  const user = useUserStore()
  user.user = { token: 'u1', email: 'ann@example.test', name: 'Ann' }
  user.workspaces = [{ token: 'ws1', name: 'Acme', role: 'owner' }]
  user.currentWorkspaceToken = 'ws1'
})

const mounted: Array<{ unmount(): void }> = []
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  provideSessionServices(original)
  window.localStorage.clear()
  vi.unstubAllGlobals()
})

async function until(check: () => boolean) {
  for (let i = 0; i < 100 && !check(); i++) await new Promise((r) => setTimeout(r, 10))
}

describe('conversation page', () => {
  it('answers the question of the message query once, drops the query and titles the chat', async () => {
    const call = { id: 'call1', name: 'read_files', arguments: '{"file_tokens":["f1"]}' }
    streams.set(
      '/api/workspace-chat/process-flow',
      block('message_start', { message: answer('m1') }) +
        block('message_done', { message: answer('m1', '', [call]) }) +
        block('tool_result', {
          message: {
            type: 'tool_call_result',
            id: 'r1',
            tool_call_id: 'call1',
            name: 'read_files',
            output: {
              status: 'success',
              client_data: { files: [{ token: 'f1', title: 'Budget review' }] },
              errors: [],
            },
          },
        }) +
        block('message_start', { message: answer('m2') }) +
        block('assistant_delta', { message_id: 'm2', content_delta: 'We **cut** it.', reasoning_content_delta: '' }) +
        block('message_done', { message: answer('m2', 'We **cut** it.') }) +
        // The last block ends without an empty line.
        'event: flow_done\ndata: {"request_token":"r","rounds":2}',
    )
    streams.set('/api/workspace-chat/title', block('title', { title: 'Budget' }))
    const router = useRouter()
    const view = await mountSuspended(ChatConversation, { props: { token: 'c1' }, route: '/chat/c1?message=q1' })
    mounted.push(view)
    await until(() => view.text().includes('We cut it.'))

    const runs = posts.filter((p) => p.url.endsWith('/process-flow'))
    expect(runs).toHaveLength(1)
    expect(runs[0]!.body).toMatchObject({ chat_token: 'c1', user_message_id: 'q1', content: null })
    expect(router.currentRoute.value.query.message).toBeUndefined()
    expect(view.get('[data-testid="chat-tool-line"]').text()).toContain('Read 1 file')
    expect(view.get('.chat-markdown strong').text()).toBe('cut')
    await until(() => posts.some((p) => p.url.endsWith('/title')))
    const titles = posts.filter((p) => p.url.endsWith('/title'))
    expect(titles).toHaveLength(1)
    expect(titles[0]!.body).toEqual({ chat_token: 'c1', content: 'what about the budget?' })
  })

  it('an error event removes the empty answer and shows the error', async () => {
    streams.set(
      '/api/workspace-chat/process-flow',
      block('message_start', { message: answer('m1') }) +
        block('error', { message_id: 'm1', code: 'model_error', message: 'The assistant could not answer.' }),
    )
    const view = await mountSuspended(ChatConversation, { props: { token: 'c1' }, route: '/chat/c1?message=q1' })
    mounted.push(view)
    await until(() => view.find('[data-testid="chat-error"]').exists())
    expect(view.get('[data-testid="chat-error"]').text()).toContain('The assistant could not answer.')
    expect(view.findAll('[data-testid="chat-answer"]')).toHaveLength(0)
  })
})

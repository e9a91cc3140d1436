// The chat's REST calls; the two streams are in eventStream.ts.
import { sessionServices } from '../../api/services'
import type { ChatMessage } from './messages'

export interface ChatScope {
  type: 'my_space' | 'shared_space' | 'teamspace' | 'folder' | 'person' | 'company' | 'file'
  teamspace_token?: string
  folder_token?: string
  person_token?: string
  company_token?: string
  file_token?: string
  teamspace_data?: { name?: string }
  folder_data?: { name?: string; scope?: string; teamspace_token?: string | null }
  person_data?: { display_name?: string; email?: string }
  company_data?: { display_name?: string }
  file_data?: { title?: string }
}

export interface Chat {
  chat_token: string
  title: string
  scope: ChatScope
  messages: ChatMessage[]
}

export interface RecentChat {
  chat_token: string
  title: string
  updated_at: string
}

async function call<T>(method: 'GET' | 'POST', path: string, body?: unknown, query?: Record<string, unknown>) {
  const reply = await sessionServices().api.request<T>(method, path, method === 'POST' ? body : undefined, {
    query,
    skipGlobalErrorToast: true,
  })
  if (!reply || reply.code !== 0) throw new Error(reply?.msg || 'request failed')
  return reply.data
}

export function timezone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC'
  } catch {
    return 'UTC'
  }
}

export const chatApi = {
  recent: (limit = 20) => call<RecentChat[]>('GET', '/api/workspace-chat/recent', undefined, { limit }),
  detail: (chatToken: string) => call<Chat>('GET', '/api/workspace-chat/detail', undefined, { chat_token: chatToken }),
  latest: (fileToken: string) =>
    call<{ chat_token: string | null; messages: ChatMessage[] | null }>(
      'GET',
      '/api/workspace-chat/latest',
      undefined,
      {
        file_token: fileToken,
      },
    ),
  create: (content: string, chatModel: string, scope: ChatScope) =>
    call<{ chat_token: string; user_message_id: string }>('POST', '/api/workspace-chat/create', {
      content,
      chat_model: chatModel,
      scope,
      timezone: timezone(),
    }),
  updateTitle: (chatToken: string, title: string) =>
    call<{ title: string }>('POST', '/api/workspace-chat/title/update', { chat_token: chatToken, title }),
}

// The messages of a chat and how the assistant's events change them.
export interface ToolCall {
  id: string
  name: string
  arguments: string
}

export interface ChatFile {
  token: string
  title?: string
  meeting_start_at?: string | null
  created_at?: string | null
}

export interface ToolError {
  file_token?: string
  code?: string
  message?: string
}

export interface UserMessage {
  type: 'user_msg'
  id: string
  content: string
}

export interface AssistantMessage {
  type: 'assistant_msg'
  id: string
  content: string
  reasoning_content?: string
  tool_calls?: ToolCall[]
}

export interface ToolResultMessage {
  type: 'tool_call_result'
  id: string
  tool_call_id: string
  name: string
  output?: { status?: 'success' | 'partial' | 'error'; client_data?: { files?: ChatFile[] }; errors?: ToolError[] }
}

export interface ErrorMessage {
  type: 'error_msg'
  id: string
  code?: string
  message?: string
}

export type ChatMessage = UserMessage | AssistantMessage | ToolResultMessage | ErrorMessage

/** A conversation as a run changes it. */
export interface Conversation {
  messages: ChatMessage[]
  streamingId: string | null
}

export const NETWORK_ERROR_TEXT = 'Could not complete the response'

function isMessage(value: unknown): value is ChatMessage {
  return !!value && typeof value === 'object' && typeof (value as { id?: unknown }).id === 'string'
}

/** Replaces the message with the same id where it stands, or appends it. */
export function insertOrReplace(messages: ChatMessage[], message: ChatMessage): ChatMessage[] {
  const at = messages.findIndex((m) => m.id === message.id)
  if (at < 0) return [...messages, message]
  const next = messages.slice()
  next[at] = message
  return next
}

function asRecord(data: unknown): Record<string, unknown> {
  return data && typeof data === 'object' ? (data as Record<string, unknown>) : {}
}

/** Applies one event of a run. `now` makes ids for errors without one. */
export function applyEvent(conversation: Conversation, event: string, data: unknown, now = Date.now()): Conversation {
  const fields = asRecord(data)
  switch (event) {
    case 'message_start': {
      if (!isMessage(fields.message)) return conversation
      return { messages: insertOrReplace(conversation.messages, fields.message), streamingId: fields.message.id }
    }
    case 'assistant_delta': {
      const id = fields.message_id
      const messages = conversation.messages.map((m) => {
        if (m.id !== id || m.type !== 'assistant_msg') return m
        return {
          ...m,
          content: m.content + (typeof fields.content_delta === 'string' ? fields.content_delta : ''),
          reasoning_content:
            (m.reasoning_content ?? '') +
            (typeof fields.reasoning_content_delta === 'string' ? fields.reasoning_content_delta : ''),
        }
      })
      return { ...conversation, messages }
    }
    case 'tool_result':
    case 'message_done': {
      if (!isMessage(fields.message)) return conversation
      const done = event === 'message_done' && fields.message.id === conversation.streamingId
      return {
        messages: insertOrReplace(conversation.messages, fields.message),
        streamingId: done ? null : conversation.streamingId,
      }
    }
    case 'error':
      return withError(conversation, {
        type: 'error_msg',
        id: typeof fields.message_id === 'string' && fields.message_id ? fields.message_id : `error-${now}`,
        code: typeof fields.code === 'string' ? fields.code : undefined,
        message: typeof fields.message === 'string' ? fields.message : undefined,
      })
    default:
      return conversation
  }
}

/**
 * Ends a run with an error: an answer still empty is dropped, partial
 * answers stay.
 */
export function withError(conversation: Conversation, error: ErrorMessage): Conversation {
  const messages = conversation.messages.filter((m) => {
    if (m.id !== conversation.streamingId || m.type !== 'assistant_msg') return true
    return m.content !== '' || (m.reasoning_content ?? '') !== ''
  })
  return { messages: insertOrReplace(messages, error), streamingId: null }
}

/** The error appended when the request itself failed. */
export function networkError(now = Date.now()): ErrorMessage {
  return { type: 'error_msg', id: `network-error-${now}`, code: 'network_error', message: NETWORK_ERROR_TEXT }
}

/**
 * The result of a tool call: the first result with its id after the answer
 * that made it, before the next question or answer.
 */
export function resultOf(messages: ChatMessage[], answerIndex: number, callId: string): ToolResultMessage | null {
  for (let i = answerIndex + 1; i < messages.length; i++) {
    const m = messages[i]!
    if (m.type === 'user_msg' || m.type === 'assistant_msg') return null
    if (m.type === 'tool_call_result' && m.tool_call_id === callId) return m
  }
  return null
}

/** Files of every listing in the chat by token, to fill in missing titles and dates. */
export function listedFiles(messages: ChatMessage[]): Map<string, ChatFile> {
  const files = new Map<string, ChatFile>()
  for (const m of messages) {
    if (m.type !== 'tool_call_result' || m.name !== 'list_files') continue
    for (const file of m.output?.client_data?.files ?? []) files.set(file.token, file)
  }
  return files
}

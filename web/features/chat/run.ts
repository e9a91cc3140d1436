// Running the assistant and the title stream, apart from any page, so the
// conversation page and the file chat share them.
import { timezone } from './chatApi'
import { streamEvents, type StreamEvent, type StreamOptions } from './eventStream'
import { applyEvent, networkError, withError, type Conversation } from './messages'

type Stream = (
  path: string,
  body: unknown,
  onEvent: (event: StreamEvent) => void,
  options?: StreamOptions,
) => Promise<void>

export interface RunOptions {
  chatToken: string
  /** A question the service already stored, or … */
  userMessageId?: string | null
  /** … a new one. */
  content?: string | null
  chatModel: string
  get: () => Conversation
  set: (conversation: Conversation) => void
  /** At the run's first "message_start". */
  onFirstStart?: () => void
  signal?: AbortSignal
  stream?: Stream
}

export async function runAssistant(options: RunOptions): Promise<void> {
  const stream = options.stream ?? streamEvents
  let started = false
  try {
    await stream(
      '/api/workspace-chat/process-flow',
      {
        chat_token: options.chatToken,
        user_message_id: options.userMessageId ?? null,
        content: options.content ?? null,
        chat_model: options.chatModel,
        timezone: timezone(),
      },
      ({ event, data }) => {
        if (event === 'message_start' && !started) {
          started = true
          options.onFirstStart?.()
        }
        options.set(applyEvent(options.get(), event, data))
      },
      { signal: options.signal },
    )
  } catch {
    options.set(withError(options.get(), networkError()))
  } finally {
    options.set({ ...options.get(), streamingId: null })
  }
}

/** The generated title; rejects on an "error" event or a failed request. */
export async function streamTitle(chatToken: string, content: string, stream: Stream = streamEvents): Promise<string> {
  let title = ''
  let failure: string | null = null
  await stream('/api/workspace-chat/title', { chat_token: chatToken, content }, ({ event, data }) => {
    const fields = (data && typeof data === 'object' ? data : {}) as Record<string, unknown>
    if (event === 'error') failure = typeof fields.message === 'string' ? fields.message : 'title failed'
    else if (typeof fields.title === 'string') title = fields.title
  })
  if (failure !== null) throw new Error(failure)
  return title
}

export interface ChatModel {
  model: string
  display_name: string
}

export interface ChatModels {
  standard: ChatModel[]
  thinking: ChatModel[]
  default_model?: string
}

export const BUILT_IN_MODELS: ChatModels = {
  standard: [{ model: 'instant', display_name: 'Instant' }],
  thinking: [{ model: 'thinking', display_name: 'Thinking' }],
  default_model: 'instant',
}

export const LAST_MODEL_KEY = 'lastChatModel'

/** The offered models: the account's, else the built-in set. */
export function offeredModels(models: Partial<ChatModels> | null | undefined): ChatModels {
  const standard = models?.standard ?? []
  const thinking = models?.thinking ?? []
  if (standard.length === 0 && thinking.length === 0) return BUILT_IN_MODELS
  return { standard, thinking, default_model: models?.default_model }
}

/** The stored choice when offered, else the default, else the first, else "instant". */
export function currentModel(models: ChatModels, stored: string | null): string {
  const ids = [...models.standard, ...models.thinking].map((m) => m.model)
  if (stored && ids.includes(stored)) return stored
  if (models.default_model && ids.includes(models.default_model)) return models.default_model
  return ids[0] ?? 'instant'
}

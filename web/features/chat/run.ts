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
  /** Analytics; its failures are only logged. */
  track?: (event: string, properties: Record<string, unknown>) => void
  /** What the run's analytics name besides the run itself. */
  context?: { entryPoint: string; scopeType: string; scopeToken?: string | null; audioToken?: string | null }
}

/** Counts and times of a run for its analytics events. */
class RunMeasure {
  private readonly started = Date.now()
  firstTokenMs: number | null = null
  answers = 0
  contentChars = 0
  reasoningChars = 0
  toolCalls = 0
  toolResults = 0

  /** The first response's type when this event is it, else null. */
  take(event: string, data: unknown): string | null {
    const fields = (data && typeof data === 'object' ? data : {}) as Record<string, unknown>
    let type: string | null = null
    if (event === 'assistant_delta') {
      if (typeof fields.content_delta === 'string' && fields.content_delta) type = 'content'
      else if (typeof fields.reasoning_content_delta === 'string' && fields.reasoning_content_delta) type = 'reasoning'
    } else if (event === 'tool_call_delta') {
      type = 'tool_call'
    } else if (event === 'message_done') {
      const message = (fields.message ?? {}) as Record<string, unknown>
      if (message.type === 'assistant_msg') {
        this.answers++
        this.contentChars += typeof message.content === 'string' ? message.content.length : 0
        this.reasoningChars += typeof message.reasoning_content === 'string' ? message.reasoning_content.length : 0
        this.toolCalls += Array.isArray(message.tool_calls) ? message.tool_calls.length : 0
        type = typeof message.content === 'string' && message.content ? 'content' : 'tool_call'
      }
    } else if (event === 'tool_result') {
      this.toolResults++
    }
    if (type === null || this.firstTokenMs !== null) return null
    this.firstTokenMs = Date.now() - this.started
    return type
  }

  elapsed(): number {
    return Date.now() - this.started
  }
}

function safely(track: RunOptions['track'], event: string, properties: Record<string, unknown>) {
  try {
    track?.(event, properties)
  } catch (error) {
    console.error('chat analytics', error)
  }
}

export async function runAssistant(options: RunOptions): Promise<void> {
  const stream = options.stream ?? streamEvents
  let started = false
  const messages = options.get().messages
  const at = options.userMessageId
    ? messages.findIndex((m) => m.id === options.userMessageId)
    : messages.findLastIndex((m) => m.type === 'user_msg' && m.content === options.content)
  const before = at < 0 ? messages : messages.slice(0, at)
  const userBefore = before.filter((m) => m.type === 'user_msg').length
  const question = at < 0 ? (options.content ?? '') : ((messages[at] as { content?: string }).content ?? '')
  safely(options.track, 'chat_message_sent', {
    chat_type: 'workspace_chat',
    chat_token: options.chatToken,
    chat_model: options.chatModel,
    scope_type: options.context?.scopeType,
    scope_token: options.context?.scopeToken ?? null,
    audio_token: options.context?.audioToken ?? null,
    entry_point: options.context?.entryPoint,
    message_source: options.userMessageId ? 'saved_message' : 'new_message',
    message_length: question.length,
    message_count_before: before.length,
    user_message_count_before: userBefore,
    user_message_index: userBefore + 1,
    is_new_chat: before.length === 0,
    tool_enabled: options.context?.scopeType !== 'file',
    timezone: timezone(),
  })
  const measure = new RunMeasure()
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
        const first = measure.take(event, data)
        if (first) {
          safely(options.track, 'chat_first_token_latency', {
            chat_token: options.chatToken,
            first_token_latency_ms: measure.firstTokenMs,
            first_response_type: first,
          })
        }
        if (event === 'flow_done') {
          const done = (data && typeof data === 'object' ? data : {}) as Record<string, unknown>
          safely(options.track, 'chat_message_completed', {
            chat_token: options.chatToken,
            request_token: done.request_token,
            rounds: done.rounds,
            first_token_latency_ms: measure.firstTokenMs,
            total_latency_ms: measure.elapsed(),
            answer_count: measure.answers,
            content_chars: measure.contentChars,
            reasoning_chars: measure.reasoningChars,
            tool_call_count: measure.toolCalls,
            tool_result_count: measure.toolResults,
          })
        }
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

// The enhancement reply: newline-delimited JSON events read as they arrive.
// "reasoning_delta" and "content_delta" add text, "done" ends the run, any
// other event is a failure carrying its `message`.

export const ENHANCE_FAILED_MESSAGE = 'Failed to enhance notes'
export const INCOMPLETE_STREAM_MESSAGE = 'Incomplete enhancement stream'

export interface EnhanceEvents {
  reasoning(delta: string): void
  content(delta: string): void
}

export class EnhanceStreamError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'EnhanceStreamError'
  }
}

interface StreamEvent {
  type?: unknown
  delta?: unknown
  message?: unknown
}

/** Handles one line; true when it was the final "done". Throws on an error event. */
function handleLine(line: string, events: EnhanceEvents): boolean {
  if (line.trim() === '') return false
  let event: StreamEvent
  try {
    event = JSON.parse(line) as StreamEvent
  } catch {
    throw new EnhanceStreamError(ENHANCE_FAILED_MESSAGE)
  }
  const delta = typeof event?.delta === 'string' ? event.delta : ''
  switch (event?.type) {
    case 'reasoning_delta':
      events.reasoning(delta)
      return false
    case 'content_delta':
      events.content(delta)
      return false
    case 'done':
      return true
    default:
      throw new EnhanceStreamError(
        typeof event?.message === 'string' && event.message ? event.message : ENHANCE_FAILED_MESSAGE,
      )
  }
}

/**
 * Reads the whole stream. Resolves with the result text when "done" came and
 * the result is not blank; rejects otherwise (error event, bad line, missing
 * "done", empty result). A last line without a line break still counts.
 */
export async function readEnhanceStream(body: ReadableStream<Uint8Array>, events: EnhanceEvents): Promise<string> {
  const reader = body.getReader()
  const decoder = new TextDecoder()
  let rest = ''
  let done = false
  let result = ''
  const collect: EnhanceEvents = {
    reasoning: events.reasoning,
    content(delta) {
      result += delta
      events.content(delta)
    },
  }
  try {
    for (;;) {
      const { value, done: ended } = await reader.read()
      // The decoder keeps a character split between two pieces until the next one.
      rest += ended ? decoder.decode() : decoder.decode(value, { stream: true })
      let cut = rest.indexOf('\n')
      while (cut >= 0) {
        if (handleLine(rest.slice(0, cut), collect)) done = true
        rest = rest.slice(cut + 1)
        cut = rest.indexOf('\n')
      }
      if (ended) break
    }
    if (handleLine(rest, collect)) done = true
  } catch (error) {
    // Nothing more is read: let the connection go.
    await reader.cancel().catch(() => undefined)
    throw error
  } finally {
    reader.releaseLock()
  }
  if (!done || result.trim() === '') throw new EnhanceStreamError(INCOMPLETE_STREAM_MESSAGE)
  return result
}

// The two streamed chat calls: a POST made with fetch, its body read as
// server-sent events. Blocks end at an empty line (LF or CRLF); a block's
// "event:" line names it (default "message"), its "data:" lines are joined
// with line breaks and parsed as one JSON value. Text left at the end of the
// stream counts as a last block.
import { sessionServices } from '../../api/services'

export interface StreamEvent {
  event: string
  data: unknown
}

const BLOCK_END = /\r?\n\r?\n/

/** One block's event, or null when it has no data lines. */
export function parseBlock(block: string): StreamEvent | null {
  let event = 'message'
  const data: string[] = []
  for (const line of block.split(/\r?\n/)) {
    if (line.startsWith('event:')) event = line.slice(6).trim() || 'message'
    else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^\s+/, ''))
  }
  if (data.length === 0) return null
  return { event, data: JSON.parse(data.join('\n')) }
}

/** Cuts text arriving in pieces into events. */
export class EventStreamParser {
  private buffer = ''

  /** The events completed by this piece. */
  push(piece: string): StreamEvent[] {
    this.buffer += piece
    const events: StreamEvent[] = []
    for (let match = BLOCK_END.exec(this.buffer); match; match = BLOCK_END.exec(this.buffer)) {
      const block = this.buffer.slice(0, match.index)
      this.buffer = this.buffer.slice(match.index + match[0].length)
      const event = parseBlock(block)
      if (event) events.push(event)
    }
    return events
  }

  /** The last block, when the stream ended without an empty line. */
  finish(): StreamEvent[] {
    const rest = this.buffer
    this.buffer = ''
    if (rest.trim() === '') return []
    const event = parseBlock(rest)
    return event ? [event] : []
  }
}

export const STREAM_FAILURE = 'Failed to stream workspace chat response: '

export interface StreamOptions {
  signal?: AbortSignal
  /** Tests hand in their own. */
  fetch?: typeof globalThis.fetch
  baseURL?: string
  headers?: Record<string, string>
}

/** Posts `body` to `path` and hands each event to `onEvent` as it arrives. */
export async function streamEvents(
  path: string,
  body: unknown,
  onEvent: (event: StreamEvent) => void,
  options: StreamOptions = {},
): Promise<void> {
  const api = options.baseURL === undefined ? sessionServices().api : null
  const baseURL = options.baseURL ?? api?.baseURL ?? ''
  const headers = {
    'Content-Type': 'application/json',
    ...(options.headers ?? api?.sessionHeaders() ?? {}),
  }
  const doFetch = options.fetch ?? globalThis.fetch
  const response = await doFetch(baseURL.replace(/\/$/, '') + path, {
    method: 'POST',
    headers,
    body: JSON.stringify(body),
    signal: options.signal,
  })
  if (!response.ok || !response.body) throw new Error(STREAM_FAILURE + response.status)
  const reader = response.body.getReader()
  const decoder = new TextDecoder('utf-8')
  const parser = new EventStreamParser()
  for (;;) {
    const { value, done } = await reader.read()
    if (done) break
    for (const event of parser.push(decoder.decode(value, { stream: true }))) onEvent(event)
  }
  for (const event of parser.push(decoder.decode())) onEvent(event)
  for (const event of parser.finish()) onEvent(event)
}

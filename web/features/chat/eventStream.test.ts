import { describe, expect, it } from 'vitest'
import { EventStreamParser, STREAM_FAILURE, streamEvents, type StreamEvent } from './eventStream'

function parseAll(pieces: string[]): StreamEvent[] {
  const parser = new EventStreamParser()
  const events: StreamEvent[] = []
  for (const piece of pieces) events.push(...parser.push(piece))
  events.push(...parser.finish())
  return events
}

describe('event stream parser', () => {
  const cases: Array<{ name: string; pieces: string[]; events: StreamEvent[] }> = [
    {
      name: 'one block per empty line',
      pieces: ['event: message_start\ndata: {"a":1}\n\nevent: flow_done\ndata: {"rounds":2}\n\n'],
      events: [
        { event: 'message_start', data: { a: 1 } },
        { event: 'flow_done', data: { rounds: 2 } },
      ],
    },
    {
      name: 'a block split across reads, even inside a line',
      pieces: ['event: assistant_de', 'lta\ndata: {"content_', 'delta":"hi"}\n', '\n'],
      events: [{ event: 'assistant_delta', data: { content_delta: 'hi' } }],
    },
    {
      name: 'CRLF line ends, and a CR cut from its LF',
      pieces: ['event: x\r\ndata: 1\r', '\n\r\n'],
      events: [{ event: 'x', data: 1 }],
    },
    {
      name: 'several data lines joined with line breaks',
      pieces: ['data: {"a":\ndata:   [1,\ndata: 2]}\n\n'],
      events: [{ event: 'message', data: { a: [1, 2] } }],
    },
    {
      name: 'the last block without an empty line',
      pieces: ['event: a\ndata: 1\n\nevent: flow_done\ndata: {"rounds":1}'],
      events: [
        { event: 'a', data: 1 },
        { event: 'flow_done', data: { rounds: 1 } },
      ],
    },
    {
      name: 'blocks without data and blank endings are ignored',
      pieces: [': ping\n\nevent: lonely\n\n', '  \n'],
      events: [],
    },
    {
      name: 'an empty event name means "message"',
      pieces: ['event:   \ndata: "x"\n\n'],
      events: [{ event: 'message', data: 'x' }],
    },
  ]
  for (const c of cases) {
    it(c.name, () => {
      expect(parseAll(c.pieces)).toEqual(c.events)
    })
  }

  it('hands nothing over before the block is complete', () => {
    const parser = new EventStreamParser()
    expect(parser.push('event: a\ndata: {"x":')).toEqual([])
    expect(parser.push('1}\n')).toEqual([])
    expect(parser.push('\n')).toEqual([{ event: 'a', data: { x: 1 } }])
  })
})

function bodyOf(pieces: string[]): ReadableStream<Uint8Array> {
  const encoder = new TextEncoder()
  return new ReadableStream({
    start(controller) {
      for (const piece of pieces) controller.enqueue(encoder.encode(piece))
      controller.close()
    },
  })
}

describe('streamEvents', () => {
  it('posts with the session headers and reads multi-byte text cut between reads', async () => {
    const bytes = new TextEncoder().encode('data: "预算"\n\n')
    const cut = 8 // inside the first character's bytes
    const seen: { url?: string; init?: RequestInit } = {}
    const fetch = (async (url: string, init: RequestInit) => {
      seen.url = url
      seen.init = init
      return new Response(
        new ReadableStream({
          start(controller) {
            controller.enqueue(bytes.slice(0, cut))
            controller.enqueue(bytes.slice(cut))
            controller.close()
          },
        }),
      )
    }) as unknown as typeof globalThis.fetch
    const events: StreamEvent[] = []
    await streamEvents('/api/workspace-chat/title', { chat_token: 'c' }, (e) => events.push(e), {
      fetch,
      baseURL: 'https://api.example/',
      headers: { Authorization: 'Bearer t', 'X-Workspace-Token': 'w' },
    })
    expect(events).toEqual([{ event: 'message', data: '预算' }])
    expect(seen.url).toBe('https://api.example/api/workspace-chat/title')
    expect(seen.init?.headers).toEqual({
      'Content-Type': 'application/json',
      Authorization: 'Bearer t',
      'X-Workspace-Token': 'w',
    })
    expect(JSON.parse(String(seen.init?.body))).toEqual({ chat_token: 'c' })
  })

  it('fails with the status when the reply is not a success', async () => {
    const fetch = (async () => new Response(bodyOf(['nope']), { status: 404 })) as unknown as typeof globalThis.fetch
    await expect(streamEvents('/x', {}, () => {}, { fetch, baseURL: '', headers: {} })).rejects.toThrow(
      `${STREAM_FAILURE}404`,
    )
  })
})

import { describe, expect, it } from 'vitest'
import { ENHANCE_FAILED_MESSAGE, INCOMPLETE_STREAM_MESSAGE, readEnhanceStream } from './ndjson'

/** A body that arrives in exactly these byte pieces. */
function bodyOf(pieces: (string | Uint8Array)[]): ReadableStream<Uint8Array> {
  const encoder = new TextEncoder()
  return new ReadableStream({
    start(controller) {
      for (const piece of pieces) controller.enqueue(typeof piece === 'string' ? encoder.encode(piece) : piece)
      controller.close()
    },
  })
}

async function read(pieces: (string | Uint8Array)[]) {
  const seen = { reasoning: '', content: '' }
  const result = await readEnhanceStream(bodyOf(pieces), {
    reasoning: (d) => (seen.reasoning += d),
    content: (d) => (seen.content += d),
  })
  return { result, ...seen }
}

const line = (event: object) => `${JSON.stringify(event)}\n`

describe('readEnhanceStream', () => {
  it('joins events split anywhere, a character split between pieces included', async () => {
    const whole = new TextEncoder().encode(
      line({ type: 'reasoning_delta', delta: 'Reading…' }) +
        line({ type: 'content_delta', delta: '## Café ' }) +
        '\n' +
        line({ type: 'content_delta', delta: '☕' }) +
        line({ type: 'done' }),
    )
    // Every cut point, so lines and multi-byte characters are split in all ways.
    for (let cut = 1; cut < whole.length; cut += 1) {
      const got = await read([whole.slice(0, cut), whole.slice(cut)])
      expect(got).toEqual({ result: '## Café ☕', reasoning: 'Reading…', content: '## Café ☕' })
    }
  })

  it('reads a last line that has no line break', async () => {
    const got = await read([line({ type: 'content_delta', delta: 'notes' }), JSON.stringify({ type: 'done' })])
    expect(got.result).toBe('notes')
  })

  it.each([
    [
      'an error event with its message',
      [line({ type: 'content_delta', delta: 'x' }), line({ type: 'error', message: 'model down' })],
      'model down',
    ],
    ['an error event without a message', [line({ type: 'error' })], ENHANCE_FAILED_MESSAGE],
    [
      'an unknown event',
      [line({ type: 'content_delta', delta: 'x' }), line({ code: 2006, msg: 'no access' })],
      ENHANCE_FAILED_MESSAGE,
    ],
    ['a line that is not JSON', ['<html>\n'], ENHANCE_FAILED_MESSAGE],
    ['a stream without done', [line({ type: 'content_delta', delta: 'half' })], INCOMPLETE_STREAM_MESSAGE],
    ['an empty stream', [], INCOMPLETE_STREAM_MESSAGE],
    [
      'done with a blank result',
      [line({ type: 'content_delta', delta: '  \n' }), line({ type: 'done' })],
      INCOMPLETE_STREAM_MESSAGE,
    ],
  ])('fails on %s', async (_name, pieces, message) => {
    await expect(read(pieces)).rejects.toThrow(message)
  })
})

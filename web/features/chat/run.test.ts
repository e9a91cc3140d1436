import { describe, expect, it } from 'vitest'
import type { StreamEvent } from './eventStream'
import type { Conversation } from './messages'
import { BUILT_IN_MODELS, currentModel, offeredModels, runAssistant, streamTitle } from './run'

describe('chat model choice', () => {
  const models = {
    standard: [{ model: 'gpt-x', display_name: 'X' }],
    thinking: [{ model: 'deep-thinking', display_name: 'Deep' }],
    default_model: 'deep-thinking',
  }
  it('keeps an offered stored choice', () => expect(currentModel(models, 'gpt-x')).toBe('gpt-x'))
  it('falls back to the default when the stored model is no longer offered', () =>
    expect(currentModel(models, 'retired')).toBe('deep-thinking'))
  it('falls back to the first offered without a usable default', () =>
    expect(currentModel({ ...models, default_model: 'gone' }, null)).toBe('gpt-x'))
  it('uses the built-in set when the account offers none', () => {
    expect(offeredModels({ standard: [], thinking: [] })).toBe(BUILT_IN_MODELS)
    expect(currentModel(offeredModels(undefined), 'thinking')).toBe('thinking')
    expect(currentModel(offeredModels(undefined), null)).toBe('instant')
  })
})

function scripted(events: StreamEvent[], failAfter = false) {
  return async (_path: string, _body: unknown, onEvent: (e: StreamEvent) => void) => {
    for (const event of events) onEvent(event)
    if (failAfter) throw new Error('connection reset')
  }
}

describe('running the assistant', () => {
  it('starts the title once at the first message and clears the streaming mark at the end', async () => {
    let conversation: Conversation = { messages: [], streamingId: null }
    let starts = 0
    const empty = { type: 'assistant_msg', content: '', tool_calls: [] }
    await runAssistant({
      chatToken: 'c',
      userMessageId: 'q',
      chatModel: 'instant',
      get: () => conversation,
      set: (c) => (conversation = c),
      onFirstStart: () => starts++,
      stream: scripted([
        { event: 'message_start', data: { message: { ...empty, id: 'a' } } },
        { event: 'message_start', data: { message: { ...empty, id: 'b' } } },
        { event: 'assistant_delta', data: { message_id: 'b', content_delta: 'Hi' } },
      ]),
    })
    expect(starts).toBe(1)
    expect(conversation.streamingId).toBeNull()
    expect(conversation.messages.map((m) => m.id)).toEqual(['a', 'b'])
  })

  it('a request that breaks off leaves the text so far and a network error', async () => {
    let conversation: Conversation = { messages: [], streamingId: null }
    await runAssistant({
      chatToken: 'c',
      content: 'budget?',
      chatModel: 'instant',
      get: () => conversation,
      set: (c) => (conversation = c),
      stream: scripted(
        [
          { event: 'message_start', data: { message: { type: 'assistant_msg', id: 'a', content: '' } } },
          { event: 'assistant_delta', data: { message_id: 'a', content_delta: 'Partial' } },
        ],
        true,
      ),
    })
    expect(conversation.messages[0]).toMatchObject({ id: 'a', content: 'Partial' })
    expect(conversation.messages[1]).toMatchObject({
      code: 'network_error',
      message: 'Could not complete the response',
    })
    expect(conversation.messages[1]!.id).toMatch(/^network-error-\d+$/)
  })
})

describe('title stream', () => {
  it('takes the title of any event that carries one', async () => {
    await expect(streamTitle('c', 'q', scripted([{ event: 'title', data: { title: 'Budget' } }]))).resolves.toBe(
      'Budget',
    )
  })
  it('fails on an error event', async () => {
    await expect(streamTitle('c', 'q', scripted([{ event: 'error', data: { message: 'no' } }]))).rejects.toThrow('no')
  })
})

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

describe('run analytics', () => {
  it('reports the question sent, the first token by its kind and the completed run', async () => {
    const tracked: Array<[string, Record<string, unknown>]> = []
    let conversation: Conversation = {
      messages: [
        { type: 'user_msg', id: 'q0', content: 'earlier' },
        { type: 'assistant_msg', id: 'a0', content: 'answer' },
        { type: 'user_msg', id: 'q1', content: 'budget?' },
      ],
      streamingId: null,
    }
    const call = { id: 'c', name: 'list_files', arguments: '{}' }
    await runAssistant({
      chatToken: 'chat',
      userMessageId: 'q1',
      chatModel: 'instant',
      context: { entryPoint: 'workspace_chat_page', scopeType: 'my_space' },
      get: () => conversation,
      set: (c) => (conversation = c),
      track: (event, properties) => tracked.push([event, properties]),
      stream: scripted([
        { event: 'message_start', data: { message: { type: 'assistant_msg', id: 'a', content: '' } } },
        { event: 'tool_call_delta', data: { name_delta: 'list_files' } },
        {
          event: 'message_done',
          data: { message: { type: 'assistant_msg', id: 'a', content: '', tool_calls: [call] } },
        },
        {
          event: 'tool_result',
          data: { message: { type: 'tool_call_result', id: 'r', tool_call_id: 'c', name: 'list_files' } },
        },
        { event: 'message_start', data: { message: { type: 'assistant_msg', id: 'b', content: '' } } },
        { event: 'assistant_delta', data: { message_id: 'b', content_delta: 'Done' } },
        { event: 'message_done', data: { message: { type: 'assistant_msg', id: 'b', content: 'Done' } } },
        { event: 'flow_done', data: { request_token: 'req', rounds: 2 } },
      ]),
    })
    expect(tracked.map(([event]) => event)).toEqual([
      'chat_message_sent',
      'chat_first_token_latency',
      'chat_message_completed',
    ])
    expect(tracked[0]![1]).toMatchObject({
      message_source: 'saved_message',
      message_length: 7,
      message_count_before: 2,
      user_message_count_before: 1,
      user_message_index: 2,
      is_new_chat: false,
      tool_enabled: true,
    })
    expect(tracked[1]![1]).toMatchObject({ first_response_type: 'tool_call' })
    expect(tracked[2]![1]).toMatchObject({
      request_token: 'req',
      rounds: 2,
      answer_count: 2,
      content_chars: 4,
      tool_call_count: 1,
      tool_result_count: 1,
    })
  })

  it('a failing tracker does not stop the run', async () => {
    let conversation: Conversation = { messages: [], streamingId: null }
    await runAssistant({
      chatToken: 'chat',
      content: 'q',
      chatModel: 'instant',
      get: () => conversation,
      set: (c) => (conversation = c),
      track: () => {
        throw new Error('tracker down')
      },
      stream: scripted([
        { event: 'message_start', data: { message: { type: 'assistant_msg', id: 'a', content: '' } } },
      ]),
    })
    expect(conversation.messages.map((m) => m.id)).toEqual(['a'])
  })
})

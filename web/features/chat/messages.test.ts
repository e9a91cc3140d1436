import { describe, expect, it } from 'vitest'
import {
  applyEvent,
  insertOrReplace,
  listedFiles,
  networkError,
  resultOf,
  withError,
  type ChatMessage,
  type Conversation,
} from './messages'

const question: ChatMessage = { type: 'user_msg', id: 'q1', content: 'budget?' }
const empty = (id: string): ChatMessage => ({
  type: 'assistant_msg',
  id,
  content: '',
  reasoning_content: '',
  tool_calls: [],
})

function run(events: Array<[string, unknown]>, start: Conversation = { messages: [question], streamingId: null }) {
  return events.reduce((conversation, [event, data]) => applyEvent(conversation, event, data, 42), start)
}

describe('insert or replace', () => {
  it('keeps the position of a known id and appends a new one', () => {
    const a: ChatMessage = { type: 'user_msg', id: 'a', content: '1' }
    const b: ChatMessage = { type: 'user_msg', id: 'b', content: '2' }
    const list = insertOrReplace(insertOrReplace([], a), b)
    const replaced = insertOrReplace(list, { ...a, content: 'changed' })
    expect(replaced.map((m) => m.id)).toEqual(['a', 'b'])
    expect(replaced[0]).toMatchObject({ content: 'changed' })
    expect(list[0]).toMatchObject({ content: '1' }) // not changed in place
  })
})

describe('applying a run', () => {
  it('streams an answer with a tool call and its result', () => {
    const call = { id: 'c1', name: 'read_files', arguments: '{"file_tokens":["f"]}' }
    const conversation = run([
      ['message_start', { message: empty('m1') }],
      ['tool_call_delta', { name_delta: 'read_files' }],
      ['message_done', { message: { ...empty('m1'), tool_calls: [call] } }],
      [
        'tool_result',
        {
          message: {
            type: 'tool_call_result',
            id: 'r1',
            tool_call_id: 'c1',
            name: 'read_files',
            output: { status: 'success' },
          },
        },
      ],
      ['message_start', { message: empty('m2') }],
      ['assistant_delta', { message_id: 'm2', content_delta: 'The ', reasoning_content_delta: 'hm' }],
      ['assistant_delta', { message_id: 'm2', content_delta: 'budget.' }],
    ])
    expect(conversation.streamingId).toBe('m2')
    expect(conversation.messages.map((m) => m.id)).toEqual(['q1', 'm1', 'r1', 'm2'])
    expect(conversation.messages[3]).toMatchObject({ content: 'The budget.', reasoning_content: 'hm' })
    expect(resultOf(conversation.messages, 1, 'c1')?.id).toBe('r1')
    const done = run([['message_done', { message: { ...empty('m2'), content: 'The budget.' } }]], conversation)
    expect(done.streamingId).toBeNull()
  })

  it('a result after the next question belongs to nobody', () => {
    const messages: ChatMessage[] = [
      { type: 'assistant_msg', id: 'a', content: '', tool_calls: [{ id: 'c', name: 'list_files', arguments: '{}' }] },
      { type: 'user_msg', id: 'q', content: 'x' },
      { type: 'tool_call_result', id: 'r', tool_call_id: 'c', name: 'list_files' },
    ]
    expect(resultOf(messages, 0, 'c')).toBeNull()
  })

  it('an error drops an answer that is still empty and shows the error', () => {
    const conversation = run([
      ['message_start', { message: empty('m1') }],
      ['error', { message_id: 'm1', code: 'model_error', message: 'The assistant could not answer.' }],
    ])
    expect(conversation.streamingId).toBeNull()
    expect(conversation.messages).toEqual([
      question,
      { type: 'error_msg', id: 'm1', code: 'model_error', message: 'The assistant could not answer.' },
    ])
  })

  it('an error keeps a partial answer and makes an id when the event has none', () => {
    const conversation = run([
      ['message_start', { message: empty('m1') }],
      ['assistant_delta', { message_id: 'm1', content_delta: 'Half' }],
      ['error', { code: 'x', message: 'broke' }],
    ])
    expect(conversation.messages.map((m) => m.id)).toEqual(['q1', 'm1', 'error-42'])
  })

  it('a failed request becomes a network error', () => {
    const conversation = withError({ messages: [question, empty('m1')], streamingId: 'm1' }, networkError(7))
    expect(conversation.messages).toEqual([
      question,
      { type: 'error_msg', id: 'network-error-7', code: 'network_error', message: 'Could not complete the response' },
    ])
  })

  it('indexes files of listings by token', () => {
    const files = listedFiles([
      {
        type: 'tool_call_result',
        id: 'r',
        tool_call_id: 'c',
        name: 'list_files',
        output: { client_data: { files: [{ token: 'f1', title: 'Budget' }] } },
      },
      {
        type: 'tool_call_result',
        id: 'r2',
        tool_call_id: 'c2',
        name: 'read_files',
        output: { client_data: { files: [{ token: 'f2' }] } },
      },
    ])
    expect([...files.keys()]).toEqual(['f1'])
  })
})

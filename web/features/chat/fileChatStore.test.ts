import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'

const api = vi.hoisted(() => ({
  latest: vi.fn(),
  create: vi.fn(),
}))
const running = vi.hoisted(() => ({ runAssistant: vi.fn(), streamTitle: vi.fn() }))
vi.mock('./chatApi', () => ({ chatApi: api }))
vi.mock('./run', () => running)

const { useFileChatStore } = await import('./fileChatStore')

beforeEach(() => {
  setActivePinia(createPinia())
  vi.resetAllMocks()
  running.streamTitle.mockResolvedValue('Title')
})

describe('file chat store', () => {
  it('loads a pair once and drops a reply for a pair no longer shown', async () => {
    let answer!: (value: unknown) => void
    api.latest.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)))
    api.latest.mockResolvedValueOnce({ chat_token: 'c2', messages: [{ type: 'user_msg', id: 'q', content: 'x' }] })
    const store = useFileChatStore()
    const first = store.open('f1', 'w1')
    void store.open('f1', 'w1') // the sidebar asks for the same chat
    await store.open('f2', 'w1')
    answer({ chat_token: 'c1', messages: [] })
    await first
    expect(api.latest).toHaveBeenCalledTimes(2)
    expect(store.chatToken).toBe('c2')
    expect(store.conversation.messages).toHaveLength(1)
  })

  it('a first question creates a chat about the meeting and answers the stored question', async () => {
    api.latest.mockResolvedValue({ chat_token: null, messages: null })
    api.create.mockResolvedValue({ chat_token: 'c1', user_message_id: 'm1' })
    running.runAssistant.mockResolvedValue(undefined)
    const store = useFileChatStore()
    await store.open('f1', 'w1')
    await store.send('f1', 'budget?', 'instant')
    expect(api.create).toHaveBeenCalledWith('budget?', 'instant', { type: 'file', file_token: 'f1' })
    expect(running.streamTitle).toHaveBeenCalledWith('c1', 'budget?')
    expect(running.runAssistant).toHaveBeenCalledWith(
      expect.objectContaining({ chatToken: 'c1', userMessageId: 'm1', content: null }),
    )
    expect(store.conversation.messages).toEqual([{ type: 'user_msg', id: 'm1', content: 'budget?' }])
    // A follow-up goes to the same chat as new content.
    await store.send('f1', 'and travel?', 'instant')
    expect(api.create).toHaveBeenCalledTimes(1)
    expect(running.runAssistant).toHaveBeenLastCalledWith(
      expect.objectContaining({ chatToken: 'c1', userMessageId: null, content: 'and travel?' }),
    )
    expect(store.streaming).toBe(false)
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FileStatus } from './importApi'
import { stateOf, watchSubmission, WATCH_INTERVAL_MS } from './submissionWatch'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

function replies(...rounds: Array<FileStatus[] | Error>) {
  const ask = vi.fn(async (_tokens: string[]) => {
    const next = rounds.length > 1 ? rounds.shift()! : rounds[0]!
    if (next instanceof Error) throw next
    return { files: next }
  })
  return ask
}

describe('watching submitted files', () => {
  it('asks at once and every 3 seconds until every file is transcribed, then stops', async () => {
    const ask = replies(
      [
        { token: 'a', status: 0 },
        { token: 'b', status: 0 },
      ],
      [
        { token: 'a', status: 1 },
        { token: 'b', status: 2 },
      ],
      [
        { token: 'a', status: 9 },
        { token: 'b', status: 3 },
      ],
    )
    const onUpdate = vi.fn()
    watchSubmission({ tokens: ['a', 'b'], ask, onUpdate, log: vi.fn() })
    await vi.advanceTimersByTimeAsync(0)
    expect(ask).toHaveBeenCalledTimes(1)
    expect(ask).toHaveBeenLastCalledWith(['a', 'b'])
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS - 1)
    expect(ask).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(onUpdate).toHaveBeenLastCalledWith({ a: 'done', b: 'pending' }, false)
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS)
    expect(onUpdate).toHaveBeenLastCalledWith({ a: 'done', b: 'done' }, true)
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS * 5)
    expect(ask).toHaveBeenCalledTimes(3)
  })

  it('keeps polling after a failed poll and logs it', async () => {
    const log = vi.fn()
    const ask = replies(new Error('offline'), [{ token: 'a', status: 1 }])
    const onUpdate = vi.fn()
    watchSubmission({ tokens: ['a'], ask, onUpdate, log })
    await vi.advanceTimersByTimeAsync(0)
    expect(log).toHaveBeenCalledWith('Import status poll failed', expect.any(Error))
    expect(onUpdate).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS)
    expect(onUpdate).toHaveBeenCalledWith({ a: 'done' }, true)
  })

  it('stops when closed, and drops a reply that arrives after closing', async () => {
    let answer!: (value: { files: FileStatus[] }) => void
    const ask = vi.fn(() => new Promise<{ files: FileStatus[] }>((resolve) => (answer = resolve)))
    const onUpdate = vi.fn()
    const watch = watchSubmission({ tokens: ['a'], ask, onUpdate, log: vi.fn() })
    watch.stop()
    answer({ files: [{ token: 'a', status: 1 }] })
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS * 3)
    expect(ask).toHaveBeenCalledTimes(1)
    expect(onUpdate).not.toHaveBeenCalled()
  })

  it('settles on a file the service failed, and ignores tokens it did not ask about', async () => {
    const ask = replies([
      { token: 'a', status: 0, state: 'failed', reason: 'unreadable media' },
      { token: 'b', status: 1 },
      { token: 'zzz', status: 0 },
    ])
    const onUpdate = vi.fn()
    watchSubmission({ tokens: ['a', 'b'], ask, onUpdate, log: vi.fn() })
    await vi.advanceTimersByTimeAsync(0)
    expect(onUpdate).toHaveBeenCalledWith({ a: 'failed', b: 'done' }, true)
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS * 2)
    expect(ask).toHaveBeenCalledTimes(1)
  })

  it.each([
    [{ token: 't', status: 1 }, 'done'],
    [{ token: 't', status: 8 }, 'pending'],
    [{ token: 't', state: 'transcribing' }, 'pending'],
    [{ token: 't', status: 1, state: 'failed' }, 'done'],
  ] as const)('%j is %s', (file, state) => expect(stateOf(file)).toBe(state))
})

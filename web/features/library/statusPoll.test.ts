import { describe, expect, it, vi } from 'vitest'
import { createStatusPoller, STATUS_POLL_INTERVAL_MS, type Timers } from './statusPoll'
import { deferred } from './testing'

function manualTimers() {
  const live = new Map<number, () => void>()
  let next = 1
  const timers: Timers = {
    setInterval: (fn, ms) => {
      expect(ms).toBe(STATUS_POLL_INTERVAL_MS)
      live.set(next, fn)
      return next++
    },
    clearInterval: (handle) => live.delete(handle as number),
  }
  return { timers, tick: () => [...live.values()].forEach((fn) => fn()), live }
}

const range = (n: number) => Array.from({ length: n }, (_, i) => `t${i}`)

describe('status polling', () => {
  it('asks at once and at every tick for the first 20 of 25 transcribing tokens', async () => {
    const { timers, tick } = manualTimers()
    const ask = vi.fn(async () => ({ files: [] }))
    const poller = createStatusPoller({ ask, onReply: vi.fn(), log: vi.fn(), timers })
    poller.watch(range(25))
    tick()
    tick()
    expect(ask).toHaveBeenCalledTimes(3)
    for (const [asked] of ask.mock.calls as unknown as string[][][]) expect(asked).toEqual(range(20))
  })

  it('restarts only when the set changes, and stops for an empty set', () => {
    const { timers, live } = manualTimers()
    const ask = vi.fn(async () => ({ files: [] }))
    const poller = createStatusPoller({ ask, onReply: vi.fn(), log: vi.fn(), timers })
    poller.watch(['a', 'b'])
    poller.watch(['b', 'a'])
    expect(ask).toHaveBeenCalledTimes(1)
    poller.watch(['a'])
    expect(ask).toHaveBeenCalledTimes(2)
    expect(live.size).toBe(1)
    poller.watch([])
    expect(live.size).toBe(0)
  })

  it('ignores a reply that arrives after the set changed, and logs failures', async () => {
    const { timers } = manualTimers()
    const late = deferred<{ files: Array<{ token: string; status: number }> }>()
    const ask = vi.fn().mockReturnValueOnce(late.promise).mockRejectedValueOnce(new Error('offline'))
    const onReply = vi.fn()
    const log = vi.fn()
    const poller = createStatusPoller({ ask, onReply, log, timers })
    poller.watch(['a'])
    poller.watch(['b'])
    late.resolve({ files: [{ token: 'a', status: 1 }] })
    await late.promise
    await Promise.resolve()
    await Promise.resolve()
    expect(onReply).not.toHaveBeenCalled()
    expect(log).toHaveBeenCalledWith('Status poll failed', expect.any(Error))
    poller.stop()
  })
})

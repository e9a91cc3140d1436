import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SAVE_MAX_WAIT_MS, SAVE_WAIT_MS, SaveScheduler } from './saveScheduler'

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(0)
})
afterEach(() => vi.useRealTimers())

/** A scheduler whose saves are recorded with their start time and finish when the test says. */
function harness(saveMs = 0) {
  const started: number[] = []
  const failures: unknown[] = []
  const save = vi.fn(async () => {
    started.push(Date.now())
    if (saveMs > 0) await new Promise((resolve) => setTimeout(resolve, saveMs))
  })
  return { scheduler: new SaveScheduler(save, (error) => failures.push(error)), started, save, failures }
}

describe('saving the live transcript', () => {
  it('saves 3 s after the last request of a short burst', async () => {
    const { scheduler, started } = harness()
    scheduler.request()
    await vi.advanceTimersByTimeAsync(1000)
    scheduler.request()
    await vi.advanceTimersByTimeAsync(SAVE_WAIT_MS - 1)
    expect(started).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(started).toEqual([1000 + SAVE_WAIT_MS])
  })

  it('a request every second for a minute saves at most once every 5 s', async () => {
    const { scheduler, started } = harness()
    const t0 = Date.now()
    for (let second = 0; second < 60; second++) {
      scheduler.request()
      await vi.advanceTimersByTimeAsync(1000)
    }
    await vi.advanceTimersByTimeAsync(SAVE_WAIT_MS)
    const times = started.map((t) => t - t0)
    expect(times.length).toBeGreaterThanOrEqual(11)
    for (let i = 1; i < times.length; i++) expect(times[i]! - times[i - 1]!).toBeGreaterThanOrEqual(SAVE_MAX_WAIT_MS)
    expect(times[0]).toBe(SAVE_MAX_WAIT_MS)
  })

  it('drops a debounced save while one is in flight', async () => {
    const { scheduler, started } = harness(8000)
    scheduler.request()
    await vi.advanceTimersByTimeAsync(SAVE_WAIT_MS) // first save starts, takes 8 s
    expect(scheduler.saving).toBe(true)
    scheduler.request()
    await vi.advanceTimersByTimeAsync(SAVE_WAIT_MS) // due while the first is still running
    expect(started).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(8000)
    expect(scheduler.saving).toBe(false)
    scheduler.request()
    await vi.advanceTimersByTimeAsync(SAVE_WAIT_MS)
    expect(started).toHaveLength(2)
  })

  it('the closing save waits for the save in flight instead of being dropped, and cancels what is pending', async () => {
    const { scheduler, started } = harness(2000)
    const last = vi.fn(async () => {})
    scheduler.request()
    await vi.advanceTimersByTimeAsync(SAVE_WAIT_MS)
    scheduler.request() // pending, then cancelled by the closing save
    const closing = scheduler.saveLast(last)
    await vi.advanceTimersByTimeAsync(1000)
    expect(last).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1000)
    await closing
    expect(last).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(SAVE_MAX_WAIT_MS)
    expect(started).toHaveLength(1)
  })

  it('a failing save is reported and the next one runs', async () => {
    const failures: unknown[] = []
    let calls = 0
    const scheduler = new SaveScheduler(
      async () => {
        calls += 1
        if (calls === 1) throw new Error('offline')
      },
      (error) => failures.push(error),
    )
    scheduler.request()
    await vi.advanceTimersByTimeAsync(SAVE_WAIT_MS)
    scheduler.request()
    await vi.advanceTimersByTimeAsync(SAVE_WAIT_MS)
    expect(calls).toBe(2)
    expect(failures).toEqual([new Error('offline')])
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { NotepadDocument } from './document'
import { createNotepadStore, NOTEPAD_LOAD_FAILED, NOTEPAD_SAVE_FAILED, type NotepadServices } from './notepadStore'

const doc = (words: string): NotepadDocument => ({
  type: 'doc',
  content: [{ type: 'paragraph', content: [{ type: 'text', text: words }] }],
})

interface Deferred {
  resolve(): void
  reject(error: Error): void
}

/** A service double whose saves stay open until the test settles them. */
function harness(options: { editable?: boolean; stored?: Record<string, unknown>; saveMs?: number } = {}) {
  const saves: { token: string; content: NotepadDocument; settle: Deferred }[] = []
  const calls: string[] = []
  let inFlight = 0
  let mostInFlight = 0
  const services: NotepadServices = {
    load: vi.fn(async (token: string) => {
      calls.push(`load ${token}`)
      const stored = options.stored?.[token]
      if (stored instanceof Error) throw stored
      return stored ?? null
    }),
    save: (token, content) =>
      new Promise<void>((resolve, reject) => {
        calls.push(`save ${token}`)
        inFlight += 1
        mostInFlight = Math.max(mostInFlight, inFlight)
        const done = () => (inFlight -= 1)
        if (options.saveMs !== undefined) setTimeout(() => (done(), resolve()), options.saveMs)
        saves.push({
          token,
          content,
          settle: {
            resolve: () => (done(), resolve()),
            reject: (error) => (done(), reject(error)),
          },
        })
      }),
    notify: vi.fn(),
    track: vi.fn(),
    now: () => Date.now(),
  }
  let editable = options.editable ?? true
  const store = createNotepadStore(services, () => editable)
  return {
    store,
    services,
    saves,
    calls,
    mostInFlight: () => mostInFlight,
    setEditable: (value: boolean) => (editable = value),
    /** Settles each save as it comes, until none is left. */
    async settleAll() {
      for (let settled = 0; ; settled += 1) {
        await vi.advanceTimersByTimeAsync(0)
        if (settled >= saves.length) return
        saves[settled]!.settle.resolve()
      }
    },
  }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2026-06-15T12:00:00Z'))
})
afterEach(() => vi.useRealTimers())

describe('notepad saving', () => {
  it('saves about once a second while typing goes on, never two at once', async () => {
    const h = harness({ saveMs: 1500 })
    await h.store.open('m1')
    // Six seconds of a keystroke every 100 ms; each save takes longer than the pause.
    for (let i = 0; i < 60; i += 1) {
      h.store.change(doc(`typed ${i}`), `typed ${i}`)
      await vi.advanceTimersByTimeAsync(100)
    }
    await vi.advanceTimersByTimeAsync(5000)
    expect(h.mostInFlight()).toBe(1)
    expect(h.saves.length).toBeGreaterThanOrEqual(3)
    expect(h.saves.length).toBeLessThanOrEqual(6)
    // The last save holds the last words, and nothing is left unsaved.
    expect(h.saves.at(-1)!.content).toEqual(doc('typed 59'))
    expect(h.store.dirty.value).toBe(false)
    expect(h.store.pending.value).toBe(false)
  })

  it('keeps a change made during a save dirty and saves it afterwards', async () => {
    const h = harness()
    await h.store.open('m1')
    h.store.change(doc('first'), 'first')
    await vi.advanceTimersByTimeAsync(1000)
    expect(h.saves).toHaveLength(1)
    h.store.change(doc('second'), 'second')
    h.saves[0]!.settle.resolve()
    await vi.advanceTimersByTimeAsync(0)
    expect(h.store.dirty.value).toBe(true)
    expect(h.store.pending.value).toBe(true)
    await vi.advanceTimersByTimeAsync(1000)
    expect(h.saves).toHaveLength(2)
    expect(h.saves[1]!.content).toEqual(doc('second'))
    h.saves[1]!.settle.resolve()
    await vi.advanceTimersByTimeAsync(0)
    expect(h.store.dirty.value).toBe(false)
  })

  it('drops the unsaved state after a failed save and saves the whole document on the next change', async () => {
    const h = harness()
    await h.store.open('m1')
    h.store.change(doc('lost?'), 'lost?')
    await vi.advanceTimersByTimeAsync(1000)
    h.saves[0]!.settle.reject(new Error('refused'))
    await vi.advanceTimersByTimeAsync(0)
    expect(h.services.notify).toHaveBeenCalledWith(NOTEPAD_SAVE_FAILED)
    expect(h.store.dirty.value).toBe(false)
    await vi.advanceTimersByTimeAsync(5000)
    expect(h.saves).toHaveLength(1)
    h.store.change(doc('lost? no'), 'lost? no')
    await vi.advanceTimersByTimeAsync(1000)
    expect(h.saves[1]!.content).toEqual(doc('lost? no'))
  })

  it('hands a page that is going away exactly what is unsaved', async () => {
    const h = harness()
    await h.store.open('m1')
    expect(h.store.unsaved()).toBeNull()
    h.store.change(doc('not yet saved'), 'not yet saved')
    expect(h.store.unsaved()).toEqual({ token: 'm1', content: doc('not yet saved') })
    await vi.advanceTimersByTimeAsync(1000)
    h.saves[0]!.settle.resolve()
    await vi.advanceTimersByTimeAsync(0)
    expect(h.store.unsaved()).toBeNull()
  })

  it('does nothing when the notes may not be edited', async () => {
    const h = harness({ editable: false })
    await h.store.open('m1')
    h.store.change(doc('x'), 'x')
    await h.store.save(true)
    await vi.advanceTimersByTimeAsync(2000)
    expect(h.saves).toHaveLength(0)
    expect(h.services.track).not.toHaveBeenCalled()
  })

  it('reports an edit at most once every ten seconds', async () => {
    const h = harness()
    await h.store.open('m1')
    for (let i = 0; i < 25; i += 1) {
      h.store.change(doc('x'.repeat(i + 1)), 'x'.repeat(i + 1))
      await vi.advanceTimersByTimeAsync(1000)
      await h.settleAll()
    }
    const edited = vi.mocked(h.services.track).mock.calls.filter(([name]) => name === 'notepad_edited')
    expect(edited.map(([, props]) => props)).toEqual([
      { audio_token: 'm1', content_length: 1 },
      { audio_token: 'm1', content_length: 11 },
      { audio_token: 'm1', content_length: 21 },
    ])
  })
})

describe('notepad switching', () => {
  it('saves the first meeting’s pending notes before the second is loaded', async () => {
    const h = harness({ stored: { m2: doc('second meeting') } })
    await h.store.open('m1')
    h.store.change(doc('typed just now'), 'typed just now')
    const opening = h.store.open('m2')
    await vi.advanceTimersByTimeAsync(0)
    expect(h.calls).toEqual(['load m1', 'save m1'])
    expect(h.saves[0]!.content).toEqual(doc('typed just now'))
    h.saves[0]!.settle.resolve()
    expect(await opening).toEqual(doc('second meeting'))
    expect(h.calls).toEqual(['load m1', 'save m1', 'load m2'])
    expect(h.store.token.value).toBe('m2')
    // No timer left that would write the first meeting's notes under the second.
    await vi.advanceTimersByTimeAsync(3000)
    expect(h.saves).toHaveLength(1)
  })

  it('also saves a change made while a save was already running', async () => {
    const h = harness()
    await h.store.open('m1')
    h.store.change(doc('one'), 'one')
    await vi.advanceTimersByTimeAsync(1000)
    h.store.change(doc('one two'), 'one two')
    const opening = h.store.open('m2')
    h.saves[0]!.settle.resolve()
    await vi.advanceTimersByTimeAsync(0)
    expect(h.saves).toHaveLength(2)
    expect(h.saves[1]).toMatchObject({ token: 'm1', content: doc('one two') })
    expect(h.calls).not.toContain('load m2')
    h.saves[1]!.settle.resolve()
    await opening
    expect(h.calls.at(-1)).toBe('load m2')
  })

  it('starts from an empty document when loading fails, and from normalised ones otherwise', async () => {
    const h = harness({ stored: { bad: new Error('2006'), odd: { type: 'paragraph' } } })
    expect(await h.store.open('bad')).toEqual({ type: 'doc', content: [{ type: 'paragraph' }] })
    expect(h.services.notify).toHaveBeenCalledWith(NOTEPAD_LOAD_FAILED)
    expect(await h.store.open('odd')).toEqual({ type: 'doc', content: [{ type: 'paragraph' }] })
  })

  it('drops a load overtaken by a newer one', async () => {
    const h = harness({ stored: { a: doc('a'), b: doc('b') } })
    const first = h.store.open('a')
    const second = h.store.open('b')
    expect(await first).toBeNull()
    expect(await second).toEqual(doc('b'))
    expect(h.store.token.value).toBe('b')
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createTitleEditor, TITLE_GENERATE_FAILED, TITLE_UPDATE_FAILED, type TitleServices } from './titleEditor'

interface Pending {
  title: string
  resolve(kept: string): void
  reject(error: Error): void
}

function harness(editable = true) {
  const saves: Pending[] = []
  const generated: Pending[] = []
  const applied: Array<[string, string]> = []
  const notices: string[] = []
  const services: TitleServices = {
    save: (_token, title) => new Promise((resolve, reject) => saves.push({ title, resolve, reject })),
    generate: () => new Promise((resolve, reject) => generated.push({ title: '', resolve, reject })),
    apply: (token, title) => void applied.push([token, title]),
    notify: (key) => void notices.push(key),
  }
  const editor = createTitleEditor(services, () => editable)
  editor.follow('t1', 'Stored')
  return { editor, saves, generated, applied, notices }
}

const settle = () => vi.advanceTimersByTimeAsync(0)

describe('title editing', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('sends one save per pause, at most a second after the first keystroke', async () => {
    const h = harness()
    h.editor.input('A')
    await vi.advanceTimersByTimeAsync(600)
    h.editor.input('Ab')
    await vi.advanceTimersByTimeAsync(399)
    expect(h.saves).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(h.saves.map((s) => s.title)).toEqual(['Ab'])
  })

  it('cuts 256 characters to 255 before sending', async () => {
    const h = harness()
    h.editor.input('x'.repeat(256))
    expect(h.editor.draft.value).toHaveLength(255)
    await vi.advanceTimersByTimeAsync(1000)
    expect(h.saves[0]!.title).toHaveLength(255)
  })

  it('drops a late reply of an older save and applies only the latest', async () => {
    const h = harness()
    h.editor.input('First')
    await vi.advanceTimersByTimeAsync(1000)
    h.editor.input('Second')
    await vi.advanceTimersByTimeAsync(1000)
    h.saves[1]!.resolve('Second')
    await settle()
    expect(h.applied).toEqual([['t1', 'Second']])
    expect(h.editor.editing.value).toBe(false)
    h.saves[0]!.resolve('First')
    await settle()
    expect(h.applied).toEqual([['t1', 'Second']])
    expect(h.editor.draft.value).toBe('Second')
  })

  it('keeps the field while a newer change waits, even when an older reply comes back', async () => {
    const h = harness()
    h.editor.input('First')
    await vi.advanceTimersByTimeAsync(1000)
    h.editor.input('Firs')
    h.saves[0]!.resolve('First')
    await settle()
    expect(h.applied).toEqual([])
    expect(h.editor.editing.value).toBe(true)
    expect(h.editor.draft.value).toBe('Firs')
  })

  it('keeps polled titles out while editing, takes them otherwise, resets for another record', async () => {
    const h = harness()
    h.editor.input('Mine')
    h.editor.follow('t1', 'From polling')
    expect(h.editor.draft.value).toBe('Mine')
    h.editor.follow('t2', 'Other record')
    expect(h.editor.draft.value).toBe('Other record')
    expect(h.editor.editing.value).toBe(false)
    await vi.advanceTimersByTimeAsync(2000)
    expect(h.saves).toEqual([])
  })

  it('says so when the latest save fails, and not for a superseded one', async () => {
    const h = harness()
    h.editor.input('A')
    await vi.advanceTimersByTimeAsync(1000)
    h.editor.input('B')
    await vi.advanceTimersByTimeAsync(1000)
    h.saves[0]!.reject(new Error('late'))
    await settle()
    expect(h.notices).toEqual([])
    h.saves[1]!.reject(new Error('now'))
    await settle()
    expect(h.notices).toEqual([TITLE_UPDATE_FAILED])
    expect(h.editor.editing.value).toBe(true)
  })

  it('without edit rights sends nothing', async () => {
    const h = harness(false)
    h.editor.input('A')
    await h.editor.generate()
    await vi.advanceTimersByTimeAsync(2000)
    expect([h.saves, h.generated, h.editor.draft.value]).toEqual([[], [], 'Stored'])
  })
})

describe('title generation', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('cancels the waiting save, outranks the one in flight and waits for it to end', async () => {
    const h = harness()
    h.editor.input('Typed')
    await vi.advanceTimersByTimeAsync(1000)
    h.editor.input('Typed more')
    const run = h.editor.generate()
    await settle()
    // The in-flight save has not ended, so nothing was asked yet.
    expect(h.generated).toHaveLength(0)
    h.saves[0]!.reject(new Error('ignored'))
    await settle()
    expect(h.generated).toHaveLength(1)
    h.generated[0]!.resolve('AI title')
    await run
    await vi.advanceTimersByTimeAsync(2000)
    expect(h.saves.map((s) => s.title)).toEqual(['Typed'])
    expect(h.notices).toEqual([])
    expect(h.applied).toEqual([['t1', 'AI title']])
    expect(h.editor.draft.value).toBe('AI title')
    expect(h.editor.generating.value).toBe(false)
  })

  it('is ignored while one runs, and a failure says so', async () => {
    const h = harness()
    const run = h.editor.generate()
    await settle()
    await h.editor.generate()
    expect(h.generated).toHaveLength(1)
    h.generated[0]!.reject(new Error('down'))
    await run
    expect(h.notices).toEqual([TITLE_GENERATE_FAILED])
    expect(h.editor.generating.value).toBe(false)
  })
})

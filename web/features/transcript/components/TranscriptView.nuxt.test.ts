import { mountSuspended } from '@nuxt/test-utils/runtime'
import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { TimedLine } from '../rows'
import type { TranscriptSource } from '../source'
import TranscriptView from './TranscriptView.vue'

const byId = (id: string) => `[data-testid="${id}"]`
const ROWS = 5_000

// A three-hour meeting: 5,000 two-second sentences of three speakers, unmerged.
function meeting(): TranscriptSource {
  const sentences: TimedLine[] = Array.from({ length: ROWS }, (_, index) => ({
    start_time: index * 2000,
    end_time: index * 2000 + 2000,
    speaker_id: String(index % 3),
    text: `Sentence ${index}`,
  }))
  const source: TranscriptSource = reactive({
    token: 't1',
    audioMeta: { token: 't1' },
    audioSentences: sentences,
    audioSentencesTruncated: null,
    audioSpeakerAlias: {},
    get displaySentences() {
      return source.editMode ? source.editableSentences : sentences
    },
    editableSentences: [] as TimedLine[],
    editMode: false,
    savingSentences: false,
    mergeSpeakers: false,
    canEdit: true,
    isLiveRecording: false,
    currentTime: 0,
    pendingScrollToTime: null as number | null,
    seekTo: vi.fn(),
    clearPendingScroll: () => (source.pendingScrollToTime = null),
    startEdit: () => {
      source.editableSentences = sentences.map((sentence) => ({ ...sentence }))
      source.editMode = true
    },
    cancelEdit: () => (source.editMode = false),
    setEditableText: (index: number, text: string) => (source.editableSentences[index]!.text = text),
    saveEditedSentences: async () => true,
    setSpeakerAlias: async () => true,
    setMergeSpeakers: () => {},
    generateConsistentColor: () => '#6366f1',
    reportPaywall: () => {},
  })
  return source
}

async function mountView(source: TranscriptSource) {
  const wrapper = await mountSuspended(TranscriptView, { props: { source }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const shownStarts = (wrapper: Awaited<ReturnType<typeof mountView>>) =>
  wrapper.findAll(byId('transcript-row')).map((row) => Number(row.attributes('data-start')))

// Moves the page as if scrolled down by `pixels` and tells the list.
async function scrollPage(pixels: number) {
  const real = Element.prototype.getBoundingClientRect
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const box = real.call(this)
    return this.hasAttribute('data-virtual-rows') ? new DOMRect(box.x, -pixels, box.width, box.height) : box
  })
  window.dispatchEvent(new Event('scroll'))
  await flushPromises()
}

afterEach(() => {
  vi.restoreAllMocks()
})

describe('transcript view of a long meeting', () => {
  it('renders only a window of rows, sized for the whole transcript', async () => {
    const wrapper = await mountView(meeting())
    const starts = shownStarts(wrapper)
    expect(starts[0]).toBe(0)
    expect(starts.length).toBeGreaterThan(5)
    expect(starts.length).toBeLessThan(60)
    const list = wrapper.find('[data-virtual-rows]').element as HTMLElement
    expect(Number.parseFloat(list.style.height)).toBeGreaterThan(ROWS * 20)

    await scrollPage(100_000)
    const moved = shownStarts(wrapper)
    expect(moved.length).toBeLessThan(60)
    // The first row is being played (time 0), so it stays; the others are the ones now in view.
    expect(moved[0]).toBe(0)
    expect(moved[1]).toBeGreaterThan(1000 * 2000)
    expect(moved).not.toContain(2000)
    wrapper.unmount()
  })

  it('scrolls to an outline time far down: the row is rendered, marked as played and scrolled into view', async () => {
    const scrolled: Element[] = []
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element) {
      scrolled.push(this)
    })
    const source = meeting()
    const wrapper = await mountView(source)
    const time = 4_321 * 2000 + 500
    source.seekTo(time / 1000)
    source.currentTime = time / 1000
    source.pendingScrollToTime = time
    await flushPromises()

    const row = wrapper.find(`${byId('transcript-row')}[data-start="${4_321 * 2000}"]`)
    expect(row.exists()).toBe(true)
    expect(row.find('[aria-current="true"]').text()).toBe('Sentence 4321')
    expect(scrolled.at(-1)?.contains(row.element)).toBe(true)
    expect(source.pendingScrollToTime).toBeNull()
    expect(shownStarts(wrapper).length).toBeLessThan(60)
    wrapper.unmount()
  })

  it('keeps the edit field being typed in while it is scrolled far away', async () => {
    const source = meeting()
    const wrapper = await mountView(source)
    source.startEdit()
    await flushPromises()
    const fields = () => wrapper.findAll<HTMLTextAreaElement>(`${byId('transcript-edit-field')} textarea, textarea`)
    expect(fields().length).toBeLessThan(60)
    const field = fields()[3]!
    field.element.focus()
    await field.setValue('Corrected, not saved yet')

    await scrollPage(200_000)
    const values = fields().map((found) => found.element.value)
    expect(values).toContain('Corrected, not saved yet')
    expect(document.activeElement).toBe(field.element)
    expect(values).not.toContain('Sentence 4')
    expect(values.length).toBeLessThan(60)

    // Once the field loses focus it may go; its text is already in the edit copy.
    field.element.blur()
    await flushPromises()
    expect(fields().map((found) => found.element.value)).not.toContain('Corrected, not saved yet')
    expect(source.editableSentences[3]!.text).toBe('Corrected, not saved yet')
    wrapper.unmount()
  })

  it('moving the highlight to the next line touches only the row it left and the row it enters', async () => {
    const source = meeting()
    source.currentTime = 4.5
    const wrapper = await mountView(source)
    const rowOf = (node: Node) => (node instanceof Element ? node : node.parentElement)?.closest('[data-index]')
    const touched = new Set<string>()
    const observer = new MutationObserver((records) => {
      for (const record of records) touched.add(rowOf(record.target)?.getAttribute('data-index') ?? 'outside a row')
    })
    observer.observe(wrapper.element, { subtree: true, attributes: true, childList: true, characterData: true })

    // Another time inside the same line changes nothing.
    source.currentTime = 5.5
    await flushPromises()
    expect([...touched]).toEqual([])

    source.currentTime = 6.2
    await flushPromises()
    expect([...touched].sort()).toEqual(['2', '3'])
    expect(wrapper.find('[aria-current="true"]').text()).toBe('Sentence 3')
    observer.disconnect()
    wrapper.unmount()
  })
})

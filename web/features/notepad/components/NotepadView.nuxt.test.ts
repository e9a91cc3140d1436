import { mountSuspended } from '@nuxt/test-utils/runtime'
import { flushPromises } from '@vue/test-utils'
import type { Editor } from '@tiptap/core'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import type { ApiClient } from '~~/api/client'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import NotepadView from './NotepadView.vue'

const byId = (id: string) => `[data-testid="${id}"]`
const doc = (words: string) => ({
  type: 'doc',
  content: [{ type: 'paragraph', content: [{ type: 'text', text: words }] }],
})

let original: SessionServices
let calls: string[]
let puts: Array<{ audio_token: string; content: unknown }>
let stored: Record<string, unknown>
let mounted: Array<{ unmount(): void }> = []

beforeEach(() => {
  original = sessionServices()
  calls = []
  puts = []
  stored = { m1: doc('first meeting notes'), m2: doc('second meeting notes') }
  const api = {
    ...original.api,
    baseURL: 'http://service.test',
    sessionHeaders: () => ({ Authorization: 'Bearer session' }),
    get: vi.fn(async (path: string, options: { query: { audio_token: string } }) => {
      calls.push(`GET ${path} ${options.query.audio_token}`)
      return { code: 0, msg: '', data: { notepad: { content: stored[options.query.audio_token] ?? null } } }
    }),
    put: vi.fn(async (path: string, body: { audio_token: string; content: unknown }) => {
      calls.push(`PUT ${path} ${body.audio_token}`)
      puts.push(body)
      return { code: 0, msg: '', data: null }
    }),
  } as unknown as ApiClient
  provideSessionServices({ ...original, api, log: vi.fn() })
})
afterEach(() => {
  for (const wrapper of mounted) wrapper.unmount()
  mounted = []
  provideSessionServices(original)
  vi.restoreAllMocks()
})

// The kit's popover closes itself in this DOM when focus moves; the real one
// is driven in the browser test. This one opens on a click and shows its
// content while open.
const PopoverStub = defineComponent({
  props: { open: Boolean },
  emits: ['update:open'],
  template:
    '<div><span @click="$emit(\'update:open\', !open)"><slot /></span><div v-if="open"><slot name="content" /></div></div>',
})

async function mountNotepad(props: { token: string; canEdit: boolean }) {
  const wrapper = await mountSuspended(NotepadView, {
    props,
    attachTo: document.body,
    global: { stubs: { UPopover: PopoverStub } },
  })
  mounted.push(wrapper)
  await flushPromises()
  return wrapper
}

/** The words of a saved document, paragraph by paragraph. */
function wordsOf(content: unknown): string[] {
  const blocks = (content as { content: Array<{ content?: Array<{ text?: string }> }> }).content
  return blocks.map((block) => (block.content ?? []).map((node) => node.text ?? '').join(''))
}

/** The editor behind the page's editing surface. */
function editorOf(): Editor {
  const dom = document.querySelector('[data-testid="notepad-editor"]') as (HTMLElement & { editor?: Editor }) | null
  if (!dom?.editor) throw new Error('no editor on the page')
  return dom.editor
}

async function waitFor(check: () => boolean) {
  for (let i = 0; i < 100 && !check(); i += 1) await new Promise((r) => setTimeout(r, 20))
  expect(check()).toBe(true)
}

/** A streamed reply of these events, one a line. */
function streamOf(lines: object[]): Response {
  const bytes = new TextEncoder().encode(lines.map((line) => JSON.stringify(line)).join('\n'))
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(bytes)
      controller.close()
    },
  })
  return { ok: true, status: 200, body } as unknown as Response
}

describe('notepad view', () => {
  it('shows the stored notes and saves a change after the pause, with "Saving..." meanwhile', async () => {
    const wrapper = await mountNotepad({ token: 'm1', canEdit: true })
    expect(wrapper.find(byId('notepad-editor')).text()).toContain('first meeting notes')
    expect(wrapper.find(byId('notepad-toolbar')).exists()).toBe(true)
    editorOf().commands.insertContentAt(editorOf().state.doc.content.size - 1, ' and more')
    await flushPromises()
    expect(wrapper.find(byId('notepad-status')).text()).toBe('Saving...')
    await waitFor(() => puts.length === 1)
    expect(puts[0]!.audio_token).toBe('m1')
    expect(wordsOf(puts[0]!.content)).toEqual(['first meeting notes and more'])
    await waitFor(() => wrapper.find(byId('notepad-status')).text() === '')
  })

  it('hands the integrations the notes as HTML and text once they are saved', async () => {
    const wrapper = await mountNotepad({ token: 'm1', canEdit: true })
    editorOf().commands.insertContentAt(1, 'Call Ann. ')
    const captured = await (wrapper.vm as unknown as { capture(): Promise<unknown> }).capture()
    expect(captured).toEqual({
      kind: 'notepad',
      html: '<p>Call Ann. first meeting notes</p>',
      text: 'Call Ann. first meeting notes',
    })
    // Captured only after the change went out, without waiting for the pause.
    expect(wordsOf(puts[0]!.content)).toEqual(['Call Ann. first meeting notes'])
  })

  it('is read-only without the edit right and follows a change of it at once', async () => {
    const wrapper = await mountNotepad({ token: 'm1', canEdit: false })
    expect(wrapper.find(byId('notepad-toolbar')).exists()).toBe(false)
    expect(wrapper.find(byId('notepad-enhance')).exists()).toBe(false)
    expect(editorOf().isEditable).toBe(false)
    await wrapper.setProps({ canEdit: true })
    expect(editorOf().isEditable).toBe(true)
    expect(wrapper.find(byId('notepad-toolbar')).exists()).toBe(true)
  })

  it('writes the notes of the first meeting before loading the next one', async () => {
    const wrapper = await mountNotepad({ token: 'm1', canEdit: true })
    editorOf().commands.insertContentAt(1, 'typed just now: ')
    await wrapper.setProps({ token: 'm2' })
    await waitFor(() => wrapper.find(byId('notepad-editor')).text().includes('second meeting notes'))
    expect(calls).toEqual(['GET /api/notepad/single m1', 'PUT /api/notepad/content m1', 'GET /api/notepad/single m2'])
    expect(wordsOf(puts[0]!.content)).toEqual(['typed just now: first meeting notes'])
  })

  it('appends an enhancement after the notes and saves at once; a failed run leaves the notes alone', async () => {
    // Only the enhancement goes to the double; the app's own requests pass by.
    const replies = [
      streamOf([
        { type: 'reasoning_delta', delta: 'Reading the transcript.' },
        { type: 'content_delta', delta: '## Key points\n\n- launch in May' },
        { type: 'done' },
      ]),
      streamOf([{ type: 'content_delta', delta: 'half' }]),
    ]
    const enhanceCalls: Array<[string, RequestInit | undefined]> = []
    const realFetch = globalThis.fetch
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (input, init) => {
      const url = String(input)
      if (!url.endsWith('/api/notepad/enhance/stream')) return realFetch(input, init)
      enhanceCalls.push([url, init])
      return replies.shift()!
    })
    const wrapper = await mountNotepad({ token: 'm1', canEdit: true })
    await wrapper.get(byId('notepad-enhance')).trigger('click')
    await waitFor(
      () => document.querySelector(byId('notepad-enhance-result'))?.textContent?.includes('launch in May') ?? false,
    )
    const [url, init] = enhanceCalls[0]!
    expect(url).toBe('http://service.test/api/notepad/enhance/stream')
    expect(init?.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer session' })
    expect(JSON.parse(String(init?.body))).toEqual({ audio_token: 'm1', content: 'first meeting notes' })

    ;(document.querySelector(byId('notepad-enhance-append')) as HTMLButtonElement).click()
    await waitFor(() => puts.length === 1)
    const saved = JSON.stringify(puts[0]!.content)
    expect(saved.indexOf('first meeting notes')).toBeGreaterThanOrEqual(0)
    expect(saved.indexOf('launch in May')).toBeGreaterThan(saved.indexOf('first meeting notes'))
    expect(saved).toContain('"type":"heading"')

    // The notes changed, so opening again starts a new run; this stream never says done.
    await wrapper.get(byId('notepad-enhance')).trigger('click')
    await waitFor(() => enhanceCalls.length === 2)
    await waitFor(() => !document.querySelector(byId('notepad-enhance-result')))
    expect((document.querySelector(byId('notepad-enhance-append')) as HTMLButtonElement).disabled).toBe(true)
    expect(puts).toHaveLength(1)
    expect(editorOf().getText()).toContain('launch in May')
  })
})

// A meeting's notes: loading, the changes the editor reports, and saving
// them. Saves wait for a pause in typing (at most a second), only one runs
// at a time, and a revision counter keeps edits made while a save runs
// dirty so that they are saved after it. Before another meeting's notes are
// loaded, and when the view is left, whatever is unsaved is written first.
import { computed, ref, shallowRef } from 'vue'
import { debounce } from '../../app/utils/debounce'
import { emptyDocument, normalizeDocument, type NotepadDocument } from './document'

export const NOTEPAD_SAVE_WAIT_MS = 1000
export const NOTEPAD_EDITED_EVERY_MS = 10_000

export const NOTEPAD_LOAD_FAILED = 'notepad.loadFailed'
export const NOTEPAD_SAVE_FAILED = 'notepad.saveFailed'

export interface NotepadServices {
  /** The stored document of a meeting (null when there is none); throws when the service refuses. */
  load(token: string): Promise<unknown>
  /** Stores the document; throws when the service refuses or cannot be reached. */
  save(token: string, content: NotepadDocument): Promise<void>
  notify(messageKey: string): void
  track(event: string, properties: Record<string, unknown>): void
  now(): number
}

export function createNotepadStore(services: NotepadServices, canEdit: () => boolean) {
  const token = ref<string | null>(null)
  const loading = ref(false)
  const document = shallowRef<NotepadDocument>(emptyDocument())
  const markdown = ref('')
  const dirty = ref(false)
  const saving = ref(false)
  let revision = 0
  let running: Promise<void> | null = null
  let lastEditedEventAt: number | null = null
  // A load for a token that is no longer current is dropped.
  let loadNumber = 0

  const scheduleSave = debounce(() => void save(), NOTEPAD_SAVE_WAIT_MS, NOTEPAD_SAVE_WAIT_MS)

  function save(force = false): Promise<void> {
    if (!canEdit()) return Promise.resolve()
    if (running) return running
    if (!force && !dirty.value) return Promise.resolve()
    const forToken = token.value
    if (!forToken) return Promise.resolve()
    const savedRevision = revision
    const content = document.value
    saving.value = true
    running = (async () => {
      try {
        await services.save(forToken, content)
        if (revision === savedRevision) dirty.value = false
      } catch {
        // The next change saves the whole document again.
        dirty.value = false
        services.notify(NOTEPAD_SAVE_FAILED)
      } finally {
        running = null
        saving.value = false
      }
      if (dirty.value) scheduleSave()
    })()
    return running
  }

  /** The editor changed the notes. */
  function change(next: NotepadDocument, nextMarkdown: string) {
    if (!canEdit() || !token.value) return
    document.value = next
    markdown.value = nextMarkdown
    dirty.value = true
    revision += 1
    const now = services.now()
    if (lastEditedEventAt === null || now - lastEditedEventAt >= NOTEPAD_EDITED_EVERY_MS) {
      lastEditedEventAt = now
      services.track('notepad_edited', { audio_token: token.value, content_length: nextMarkdown.length })
    }
    scheduleSave()
  }

  /**
   * Writes what is unsaved and waits for it. A change made while a save was
   * running is written too, not left to a later timer: the caller is about
   * to move on to another meeting or away.
   */
  async function flush() {
    scheduleSave.cancel()
    while (dirty.value || running) {
      if (running) await running
      else await save(true)
      scheduleSave.cancel()
      if (!canEdit()) break
    }
  }

  /** Flushes the current notes, then loads those of `next`; resolves to the document to show. */
  async function open(next: string): Promise<NotepadDocument | null> {
    const number = ++loadNumber
    await flush()
    if (number !== loadNumber) return null
    token.value = next
    loading.value = true
    dirty.value = false
    markdown.value = ''
    let loaded: NotepadDocument
    try {
      loaded = normalizeDocument(await services.load(next))
    } catch {
      if (number !== loadNumber) return null
      services.notify(NOTEPAD_LOAD_FAILED)
      loaded = emptyDocument()
    }
    if (number !== loadNumber) return null
    document.value = loaded
    loading.value = false
    return loaded
  }

  /** The view is left: write what is unsaved; later loads are dropped. */
  async function close() {
    loadNumber += 1
    await flush()
  }

  /** Replace or Append took an enhancement: the whole document is saved at once. */
  async function replaceAll(next: NotepadDocument, nextMarkdown: string) {
    if (!canEdit() || !token.value) return
    scheduleSave.cancel()
    document.value = next
    markdown.value = nextMarkdown
    dirty.value = true
    revision += 1
    await flush()
  }

  const pending = computed(() => saving.value || dirty.value)

  /** What a page being unloaded still has to write: the notes when changed since the last save. */
  function unsaved(): { token: string; content: NotepadDocument } | null {
    if (!canEdit() || !token.value || !dirty.value) return null
    return { token: token.value, content: document.value }
  }

  return {
    token,
    loading,
    document,
    markdown,
    dirty,
    saving,
    pending,
    change,
    save,
    flush,
    open,
    close,
    replaceAll,
    unsaved,
  }
}

export type NotepadStore = ReturnType<typeof createNotepadStore>

// The inline title: debounced saves numbered so that only the latest reply
// applies, titles from polling kept out while the field is being edited,
// and the AI title that overrides whatever is still in flight.
import { ref } from 'vue'
import { debounce } from '../../app/utils/debounce'

export const TITLE_MAX_LENGTH = 255
export const TITLE_SAVE_WAIT_MS = 1000

export interface TitleServices {
  /** Saves a title; resolves to the title the service kept. Throws or rejects on failure. */
  save(token: string, title: string): Promise<string>
  /** Asks the service for a title; resolves to it. Throws or rejects on failure. */
  generate(token: string): Promise<string>
  /** A title the service confirmed, for the record and every list showing it. */
  apply(token: string, title: string): void
  notify(messageKey: string): void
}

export const TITLE_UPDATE_FAILED = 'meeting.title.updateFailed'
export const TITLE_GENERATE_FAILED = 'meeting.title.generateFailed'

export function createTitleEditor(services: TitleServices, canEdit: () => boolean) {
  const draft = ref('')
  const editing = ref(false)
  const generating = ref(false)
  let token: string | null = null
  let sequence = 0
  let lastSave: Promise<unknown> = Promise.resolve()

  async function save(forToken: string, title: string, number: number) {
    try {
      const kept = await services.save(forToken, title)
      if (number !== sequence) return
      editing.value = false
      services.apply(forToken, kept)
    } catch {
      if (number === sequence) services.notify(TITLE_UPDATE_FAILED)
    }
  }

  const scheduleSave = debounce(
    (forToken: string, title: string, number: number) => {
      lastSave = save(forToken, title, number)
    },
    TITLE_SAVE_WAIT_MS,
    TITLE_SAVE_WAIT_MS,
  )

  /** The user typed: longer input is cut, the change is numbered and saved after the pause. */
  function input(value: string) {
    if (!token || !canEdit()) return
    const title = value.slice(0, TITLE_MAX_LENGTH)
    draft.value = title
    editing.value = true
    sequence += 1
    scheduleSave(token, title, sequence)
  }

  /** A title from the record (load or polling); a different record resets the field. */
  function follow(recordToken: string | null, title: string) {
    if (recordToken !== token) {
      scheduleSave.cancel()
      sequence += 1
      token = recordToken
      editing.value = false
      generating.value = false
    }
    if (!editing.value) draft.value = title
  }

  async function generate() {
    if (generating.value || !token || !canEdit()) return
    const forToken = token
    generating.value = true
    scheduleSave.cancel()
    sequence += 1
    const number = sequence
    try {
      await lastSave.catch(() => undefined)
      const title = await services.generate(forToken)
      if (number !== sequence) return
      editing.value = false
      draft.value = title
      services.apply(forToken, title)
    } catch {
      if (number === sequence) services.notify(TITLE_GENERATE_FAILED)
    } finally {
      if (forToken === token) generating.value = false
    }
  }

  function dispose() {
    scheduleSave.cancel()
    sequence += 1
  }

  return { draft, editing, generating, input, follow, generate, dispose }
}

export type TitleEditor = ReturnType<typeof createTitleEditor>

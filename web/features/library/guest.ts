// Guest files: what a visitor uploaded before signing in. The list of tokens
// lives in local storage, the files themselves in the browser database, and
// both stay until the account takes the files over.
import { readItem, writeItem, type KeyValueStore } from '../../api/storage'

export const GUEST_LIST_KEY = 'vox-ledger-files'
export const GUEST_DATABASE = { name: 'vox_ledger', version: 1, store: 'raw_audio', index: 'idx_token' } as const

export interface GuestEntry {
  token: string
  filename: string
  /** Local date and time the entry was added (sortable text, no zone). */
  created_at: string
  payed?: boolean
}

export interface GuestFile {
  token: string
  name: string
  /** The file as a data URL. */
  data: string
  created_at: string
}

/** A local date-time text that sorts as text and parses as local time. */
export function localDateTimeText(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return (
    `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}` +
    `T${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  )
}

function isEntry(value: unknown): value is GuestEntry {
  const entry = value as GuestEntry | null
  return Boolean(entry) && typeof entry === 'object' && typeof entry!.token === 'string' && entry!.token !== ''
}

/** The stored guest list; anything unreadable counts as empty, broken entries are skipped. */
export function readGuestList(store: KeyValueStore | undefined): GuestEntry[] {
  const raw = readItem(GUEST_LIST_KEY, store)
  if (!raw) return []
  try {
    const parsed: unknown = JSON.parse(raw)
    if (!Array.isArray(parsed)) return []
    return parsed.filter(isEntry).map((e) => ({
      ...e,
      filename: typeof e.filename === 'string' ? e.filename : '',
      created_at: typeof e.created_at === 'string' ? e.created_at : '',
    }))
  } catch {
    return []
  }
}

export function writeGuestList(list: GuestEntry[], store: KeyValueStore | undefined): void {
  writeItem(GUEST_LIST_KEY, list.length ? JSON.stringify(list) : null, store)
}

/** Newest first by the entry's creation text; the sort keeps ties in stored order. */
export function sortNewestFirst(list: GuestEntry[]): GuestEntry[] {
  return [...list].sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0))
}

export function addGuestEntry(
  entry: { token: string; filename: string },
  store: KeyValueStore | undefined,
  now = new Date(),
): void {
  const list = readGuestList(store).filter((e) => e.token !== entry.token)
  list.push({ token: entry.token, filename: entry.filename, created_at: localDateTimeText(now) })
  writeGuestList(list, store)
}

export function removeGuestEntries(tokens: Iterable<string>, store: KeyValueStore | undefined): void {
  const gone = new Set(tokens)
  writeGuestList(
    readGuestList(store).filter((e) => !gone.has(e.token)),
    store,
  )
}

/** Writes the service's paid answers into the list (other entries stay as they are). */
export function markGuestPaid(answers: Record<string, unknown>, store: KeyValueStore | undefined): void {
  const list = readGuestList(store).map((e) =>
    typeof answers[e.token] === 'boolean' ? { ...e, payed: answers[e.token] as boolean } : e,
  )
  writeGuestList(list, store)
}

export function tokensWithUnknownPaidState(list: GuestEntry[]): string[] {
  return list.filter((e) => typeof e.payed !== 'boolean').map((e) => e.token)
}

export interface HandOverSteps {
  hasSession(): boolean
  store(): KeyValueStore | undefined
  sync(tokens: string[]): Promise<{ tokens?: string[] }>
  reloadLists(): Promise<unknown>
  log(message: string, error?: unknown): void
}

/**
 * After a sign-in: hand this browser's guest files to the account. Only the
 * tokens the service confirms leave the list; on any failure the list stays
 * exactly as it was, so nothing is lost and the next sign-in tries again.
 */
export async function handOverGuestFiles(steps: HandOverSteps): Promise<boolean> {
  if (!steps.hasSession()) return false
  const list = readGuestList(steps.store())
  if (!list.length) return false
  try {
    const reply = await steps.sync(list.map((e) => e.token))
    const owned = Array.isArray(reply?.tokens) ? reply.tokens.filter((t) => typeof t === 'string') : []
    removeGuestEntries(owned, steps.store())
  } catch (error) {
    steps.log('Guest file hand-over failed', error)
    return false
  }
  await steps.reloadLists()
  return true
}

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(GUEST_DATABASE.name, GUEST_DATABASE.version)
    request.onupgradeneeded = () => {
      const db = request.result
      if (!db.objectStoreNames.contains(GUEST_DATABASE.store)) {
        const store = db.createObjectStore(GUEST_DATABASE.store, { keyPath: 'token' })
        store.createIndex(GUEST_DATABASE.index, 'token', { unique: true })
      }
    }
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error)
  })
}

function runRequest<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error)
  })
}

function browserDatabase(): IDBFactory {
  if (typeof indexedDB === 'undefined') throw new Error('The browser database is not available')
  return indexedDB
}

/** Stores a file (replacing one with the same token). */
export async function saveGuestFile(file: GuestFile, factory: IDBFactory = browserDatabase()): Promise<void> {
  const db = await openDatabase(factory)
  try {
    await runRequest(db.transaction(GUEST_DATABASE.store, 'readwrite').objectStore(GUEST_DATABASE.store).put(file))
  } finally {
    db.close()
  }
}

/** The stored file of a token, or null. */
export async function readGuestFile(token: string, factory: IDBFactory = browserDatabase()): Promise<GuestFile | null> {
  const db = await openDatabase(factory)
  try {
    const found = await runRequest(
      db.transaction(GUEST_DATABASE.store, 'readonly').objectStore(GUEST_DATABASE.store).get(token),
    )
    return (found as GuestFile | undefined) ?? null
  } finally {
    db.close()
  }
}

/**
 * The bytes of a stored file as a Blob of its media type. Files are stored as
 * the browser's reader writes them (base64 data URLs); anything else is null.
 */
export function dataUrlBlob(url: string): Blob | null {
  const comma = url.indexOf(',')
  if (!url.startsWith('data:') || comma < 0) return null
  const params = url.slice(5, comma).split(';')
  if (params.at(-1)?.toLowerCase() !== 'base64') return null
  let text: string
  try {
    text = atob(url.slice(comma + 1))
  } catch {
    return null
  }
  const bytes = new Uint8Array(text.length)
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i)
  return new Blob([bytes], { type: params[0]?.includes('/') ? params[0] : '' })
}

/**
 * Files up to this size keep a local copy for playback. The copy is stored
 * as a data URL, a single string a third larger than the file; beyond this
 * the browser could not build it (its longest string is about 512 million
 * characters) and would hold the whole file in memory several times over.
 */
export const LOCAL_COPY_MAX_BYTES = 256 * 1024 * 1024

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.onerror = () => reject(reader.error)
    reader.readAsDataURL(file)
  })
}

/** A just-uploaded file: a guest's token joins the guest list; the file is kept for playback when small enough. */
export async function keepUpload(
  upload: { token: string; name: string; file: Blob; guest: boolean },
  store: KeyValueStore | undefined,
  save: (file: GuestFile) => Promise<void> = saveGuestFile,
  now = new Date(),
): Promise<boolean> {
  if (upload.guest) addGuestEntry({ token: upload.token, filename: upload.name }, store, now)
  if (upload.file.size > LOCAL_COPY_MAX_BYTES) return false
  const data = await readAsDataUrl(upload.file)
  await save({ token: upload.token, name: upload.name, data, created_at: localDateTimeText(now) })
  return true
}

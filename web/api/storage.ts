// Local storage as the session sees it. Storage can be missing (server-side
// prerendering) or refuse access (privacy settings, a full quota); every
// helper then behaves as if the key were absent instead of throwing.

export const STORAGE_KEYS = {
  jwtToken: 'jwt-token',
  currentWorkspaceToken: 'current-workspace-token',
  attribution: 'attribution',
  obsoleteUserId: 'user-id',
  uploaderPendingFiles: 'uploader_pending_files',
} as const

export interface KeyValueStore {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
  readonly length: number
  key(index: number): string | null
}

export function browserStorage(): KeyValueStore | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage
  } catch {
    return undefined
  }
}

export function readItem(key: string, store = browserStorage()): string | null {
  return readItemIfReadable(key, store) ?? null
}

/** The stored value (null when absent), or undefined when storage cannot be read at all. */
export function readItemIfReadable(key: string, store = browserStorage()): string | null | undefined {
  if (!store) return undefined
  try {
    return store.getItem(key)
  } catch {
    return undefined
  }
}

export function writeItem(key: string, value: string | null | undefined, store = browserStorage()): void {
  try {
    if (value === null || value === undefined) store?.removeItem(key)
    else store?.setItem(key, value)
  } catch {
    // see readItem
  }
}

/** Every stored key, read before any removal so a removal cannot shift the walk. */
export function storedKeys(store = browserStorage()): string[] {
  const keys: string[] = []
  try {
    if (!store) return keys
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i)
      if (key !== null) keys.push(key)
    }
  } catch {
    // see readItem
  }
  return keys
}

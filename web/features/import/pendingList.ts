// Finished uploads that have not been ordered yet survive a reload: each
// workspace keeps its own list in local storage.
import { readItem, STORAGE_KEYS, writeItem, type KeyValueStore } from '../../api/storage'
import type { PickedFile } from './rules'

export type Stage = 'pre-sign' | 'uploading' | 'confirm' | 'done' | 'error'

export interface UploadItem {
  id: string
  file: PickedFile
  stage: Stage
  /** 0-100, only while uploading. */
  percent?: number
  /** The service's identifier of the file. */
  token?: string
  /** Media duration the service measured. */
  seconds?: number
}

interface PendingEntry {
  id: string
  token: string
  name: string
  size: number
  seconds?: number
}

export function pendingKey(workspace: string | null): string {
  return workspace ? `${STORAGE_KEYS.uploaderPendingFiles}:${workspace}` : STORAGE_KEYS.uploaderPendingFiles
}

function isEntry(value: unknown): value is PendingEntry {
  const entry = value as PendingEntry | null
  return (
    typeof entry === 'object' &&
    entry !== null &&
    typeof entry.id === 'string' &&
    typeof entry.token === 'string' &&
    entry.token !== '' &&
    typeof entry.name === 'string' &&
    typeof entry.size === 'number' &&
    Number.isFinite(entry.size) &&
    entry.size >= 0
  )
}

/**
 * The restored items, all "done". The stand-in file only carries the name and
 * size: a finished upload is never sent again, so holding its size in zero
 * bytes (up to 2 GB) would only cost memory.
 */
export function readPending(store: KeyValueStore | undefined, workspace: string | null): UploadItem[] {
  const raw = readItem(pendingKey(workspace), store)
  if (!raw) return []
  let parsed: unknown
  try {
    parsed = JSON.parse(raw)
  } catch {
    return []
  }
  if (!Array.isArray(parsed)) return []
  return parsed.filter(isEntry).map((entry) => ({
    id: entry.id,
    file: { name: entry.name, size: entry.size, type: '' },
    stage: 'done' as const,
    token: entry.token,
    ...(typeof entry.seconds === 'number' ? { seconds: entry.seconds } : {}),
  }))
}

/** Keeps the finished items with a token; nothing left removes the key. */
export function writePending(store: KeyValueStore | undefined, workspace: string | null, items: readonly UploadItem[]) {
  const entries: PendingEntry[] = items
    .filter((item) => item.stage === 'done' && item.token)
    .map((item) => ({
      id: item.id,
      token: item.token!,
      name: item.file.name,
      size: item.file.size,
      seconds: item.seconds,
    }))
  writeItem(pendingKey(workspace), entries.length ? JSON.stringify(entries) : null, store)
}

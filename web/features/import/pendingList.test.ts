import { describe, expect, it } from 'vitest'
import { MemoryStore } from '../../api/testing'
import { pendingKey, readPending, writePending, type UploadItem } from './pendingList'

const item = (id: string, stage: UploadItem['stage'], token?: string, seconds?: number): UploadItem => ({
  id,
  file: { name: `${id}.mp3`, size: 2048, type: 'audio/mpeg' },
  stage,
  ...(token ? { token } : {}),
  ...(seconds !== undefined ? { seconds } : {}),
})

describe('pending list', () => {
  it('keeps finished uploads per workspace and restores them as done', () => {
    const store = new MemoryStore()
    writePending(store, 'ws1', [item('a', 'done', 'ta', 61), item('b', 'uploading', 'tb'), item('c', 'done', 'tc')])
    writePending(store, 'ws2', [item('z', 'done', 'tz')])
    expect([...store.data.keys()]).toEqual(['uploader_pending_files:ws1', 'uploader_pending_files:ws2'])

    const restored = readPending(store, 'ws1')
    expect(restored).toEqual([
      { id: 'a', file: { name: 'a.mp3', size: 2048, type: '' }, stage: 'done', token: 'ta', seconds: 61 },
      { id: 'c', file: { name: 'c.mp3', size: 2048, type: '' }, stage: 'done', token: 'tc' },
    ])
    expect(readPending(store, 'ws2').map((i) => i.token)).toEqual(['tz'])
    expect(readPending(store, null)).toEqual([])
  })

  it('uses the bare key without a workspace and removes it when nothing is left', () => {
    const store = new MemoryStore()
    expect(pendingKey(null)).toBe('uploader_pending_files')
    writePending(store, null, [item('a', 'done', 'ta')])
    expect(store.data.has('uploader_pending_files')).toBe(true)
    writePending(store, null, [item('a', 'error', 'ta'), item('b', 'done')])
    expect(store.data.size).toBe(0)
  })

  it.each([
    ['not json', '{oops'],
    ['not a list', '{"id":"a"}'],
    ['empty', ''],
    [
      'broken entries',
      '[{"id":"a"},{"id":"b","token":"","name":"b","size":1},{"id":"c","token":"t","name":"c","size":-1}]',
    ],
  ])('restores %s as an empty list', (_, raw) => {
    const store = new MemoryStore()
    store.setItem(pendingKey('w'), raw)
    expect(readPending(store, 'w')).toEqual([])
  })

  it('reads nothing when storage is unavailable', () => {
    expect(readPending(undefined, 'w')).toEqual([])
  })
})

import { describe, expect, it } from 'vitest'
import { MemoryStore } from '../../api/testing'
import {
  addGuestEntry,
  dataUrlBlob,
  GUEST_LIST_KEY,
  localDateTimeText,
  markGuestPaid,
  readGuestList,
  removeGuestEntries,
  sortNewestFirst,
} from './guest'

describe('guest list', () => {
  it.each([
    ['nothing stored', null],
    ['not JSON', '{oops'],
    ['not a list', '{"token":"a"}'],
  ])('%s reads as empty', (_, raw) => {
    const store = new MemoryStore()
    if (raw !== null) store.setItem(GUEST_LIST_KEY, raw)
    expect(readGuestList(store)).toEqual([])
  })

  it('skips broken entries and fills missing texts', () => {
    const store = new MemoryStore()
    store.setItem(
      GUEST_LIST_KEY,
      JSON.stringify([null, 5, { token: '' }, { token: 'a' }, { token: 'b', filename: 'B' }]),
    )
    expect(readGuestList(store)).toEqual([
      { token: 'a', filename: '', created_at: '' },
      { token: 'b', filename: 'B', created_at: '' },
    ])
  })

  it('adds, re-adds, marks paid and removes entries, newest first by local time', () => {
    const store = new MemoryStore()
    addGuestEntry({ token: 'a', filename: 'A' }, store, new Date(2026, 0, 2, 9, 5, 7))
    addGuestEntry({ token: 'b', filename: 'B' }, store, new Date(2026, 0, 10, 8, 0, 0))
    addGuestEntry({ token: 'a', filename: 'A2' }, store, new Date(2026, 0, 3, 0, 0, 0))
    expect(localDateTimeText(new Date(2026, 0, 2, 9, 5, 7))).toBe('2026-01-02T09:05:07')
    expect(sortNewestFirst(readGuestList(store)).map((e) => [e.token, e.filename])).toEqual([
      ['b', 'B'],
      ['a', 'A2'],
    ])
    markGuestPaid({ a: true, b: 'yes', zz: false }, store)
    expect(readGuestList(store).map((e) => [e.token, e.payed])).toEqual([
      ['b', undefined],
      ['a', true],
    ])
    removeGuestEntries(['a', 'b'], store)
    expect(store.getItem(GUEST_LIST_KEY)).toBeNull()
  })
})

describe('stored file data', () => {
  it.each([
    ['base64 with a media type', 'data:audio/mpeg;base64,SUQz', 'audio/mpeg', 'ID3'],
    ['base64 with parameters', 'data:audio/webm;codecs=opus;base64,GkXf', 'audio/webm', '\x1aE\xdf'],
    ['base64 without a type', 'data:;base64,AAE=', '', '\x00\x01'],
  ])('%s', async (_, url, type, bytes) => {
    const blob = dataUrlBlob(url)
    expect(blob?.type).toBe(type)
    expect([...new Uint8Array(await blob!.arrayBuffer())]).toEqual([...bytes].map((c) => c.charCodeAt(0)))
  })

  it.each([
    ['not a data URL', 'https://example.test/a.mp3'],
    ['no comma', 'data:audio/mpeg;base64'],
    ['not base64 encoded', 'data:text/plain,hello'],
    ['broken base64', 'data:audio/mpeg;base64,@@@'],
  ])('%s is no file', (_, url) => {
    expect(dataUrlBlob(url)).toBeNull()
  })
})

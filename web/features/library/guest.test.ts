import { describe, expect, it } from 'vitest'
import { MemoryStore } from '../../api/testing'
import {
  addGuestEntry,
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

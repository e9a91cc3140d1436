import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { STORAGE_KEYS } from '../../api/storage'
import { GUEST_LIST_KEY } from './guest'
import {
  afterSignIn,
  applyStatuses,
  createMeetingList,
  forgetMeetingLists,
  resolveGuestPaidStates,
  storageContext,
  transcribingTokens,
} from './meetingLists'
import { libraryApi } from './libraryApi'
import type { MeetingItem } from './model'
import { fakeService, items, ok, tokens } from './testing'

beforeEach(() => {
  forgetMeetingLists()
  setActivePinia(createPinia())
})

function guestList(store: { setItem(k: string, v: string): void }, entries: object[]) {
  store.setItem(GUEST_LIST_KEY, JSON.stringify(entries))
}

describe('personal list and home feed', () => {
  it('reloads for the new workspace even when it was loaded before', async () => {
    const service = fakeService({ workspace: 'ws-a' })
    service.answer('/api/audio/home-feed', () => {
      const ws = service.store.getItem(STORAGE_KEYS.currentWorkspaceToken)
      return ok({ audios: items(`${ws}-1`) })
    })
    const feed = createMeetingList({
      pageSize: 10,
      fetchPage: libraryApi.homeFeed,
      context: storageContext(),
    })
    await feed.load()
    await feed.load()
    expect(service.callsTo('/api/audio/home-feed')).toHaveLength(1)
    service.store.setItem(STORAGE_KEYS.currentWorkspaceToken, 'ws-b')
    await feed.load()
    expect(tokens(feed.pager.state.items)).toEqual(['ws-b-1'])
    expect(service.callsTo('/api/audio/home-feed')).toHaveLength(2)
  })

  it('cuts a guest feed from the guest list, newest first, with defaults for what a guest entry lacks', async () => {
    const service = fakeService({ signedIn: false, workspace: null })
    guestList(service.store, [
      { token: 'old', filename: 'Old', created_at: '2026-01-01T08:00:00' },
      { token: 'new', filename: 'New', created_at: '2026-03-01T08:00:00', payed: true },
      { token: 'mid', filename: 'Mid', created_at: '2026-02-01T08:00:00' },
    ])
    const feed = createMeetingList({ pageSize: 2, fetchPage: vi.fn(), context: storageContext() })
    await feed.load()
    expect(feed.pager.state.items).toEqual([
      {
        token: 'new',
        filename: 'New',
        created_at: '2026-03-01T08:00:00',
        updated_at: '2026-03-01T08:00:00',
        payed: true,
        status: 0,
        summary: '',
      },
      expect.objectContaining({ token: 'mid', payed: false }),
    ])
    await feed.loadMore()
    expect(tokens(feed.pager.state.items)).toEqual(['new', 'mid', 'old'])
    expect(feed.pager.state.hasMore).toBe(false)
    expect(service.calls).toEqual([])
  })
})

describe('paid states of guest files', () => {
  it('never asks the service when every entry has a known paid state', async () => {
    const service = fakeService({ signedIn: false, workspace: null })
    const list = [{ token: 'a', filename: 'A', created_at: '2026-01-01T08:00:00', payed: false }]
    expect(await resolveGuestPaidStates(list, storageContext())).toBe(list)
    expect(service.calls).toEqual([])
  })

  it('asks for the unknown ones only, writes the answers and reads the list again', async () => {
    const service = fakeService({ signedIn: false, workspace: null })
    guestList(service.store, [
      { token: 'known', filename: 'K', created_at: '2026-01-01T08:00:00', payed: true },
      { token: 'unknown', filename: 'U', created_at: '2026-01-02T08:00:00' },
    ])
    service.answer('/api/audio/payed', () => ok({ unknown: false }))
    const context = storageContext()
    const list = await resolveGuestPaidStates(JSON.parse(service.store.getItem(GUEST_LIST_KEY)!), context)
    expect(service.callsTo('/api/audio/payed')[0]!.query).toEqual({ tokens: '["unknown"]' })
    expect(list.map((e) => [e.token, e.payed])).toEqual([
      ['unknown', false],
      ['known', true],
    ])
  })
})

describe('guest hand-over after sign-in', () => {
  const entries = [
    { token: 'g1', filename: 'One', created_at: '2026-01-01T08:00:00' },
    { token: 'g2', filename: 'Two', created_at: '2026-01-02T08:00:00' },
  ]

  it('keeps the guest list exactly as it was when the hand-over fails', async () => {
    const service = fakeService()
    guestList(service.store, entries)
    const before = service.store.getItem(GUEST_LIST_KEY)
    service.answer('/api/audio/sync', () => ({ code: 5000, msg: 'busy', data: null }))
    service.answer('/api/audios', () => ok({ audios: [] }))
    await afterSignIn()
    expect(service.store.getItem(GUEST_LIST_KEY)).toBe(before)
    expect(service.log).toHaveBeenCalledWith('Guest file hand-over failed', expect.anything())
    // The personal list loads all the same.
    expect(service.callsTo('/api/audios')).toHaveLength(1)
  })

  it('keeps the list when the request itself fails', async () => {
    const service = fakeService()
    guestList(service.store, entries)
    const before = service.store.getItem(GUEST_LIST_KEY)
    service.answer('/api/audio/sync', () => Promise.reject(new Error('network down')))
    service.answer('/api/audios', () => ok({ audios: [] }))
    await afterSignIn()
    expect(service.store.getItem(GUEST_LIST_KEY)).toBe(before)
  })

  it('removes only the tokens the account took over, then reloads both lists', async () => {
    const service = fakeService()
    guestList(service.store, entries)
    service.answer('/api/audio/sync', () => ok({ tokens: ['g2'] }))
    service.answer('/api/audios', () => ok({ audios: items('g2') }))
    service.answer('/api/audio/home-feed', () => ok({ audios: items('g2') }))
    await afterSignIn()
    expect(service.callsTo('/api/audio/sync')[0]!.body).toEqual({ tokens: ['g1', 'g2'] })
    expect(JSON.parse(service.store.getItem(GUEST_LIST_KEY)!).map((e: { token: string }) => e.token)).toEqual(['g1'])
    expect(service.callsTo('/api/audio/home-feed')).toHaveLength(1)
  })

  it('asks nothing when the guest list is empty', async () => {
    const service = fakeService()
    service.answer('/api/audios', () => ok({ audios: [] }))
    await afterSignIn()
    expect(service.callsTo('/api/audio/sync')).toEqual([])
  })
})

describe('status replies', () => {
  const feed = (): MeetingItem[] => [
    { token: 'a', filename: 'A', payed: true, status: 0 },
    { token: 'b', filename: 'B', payed: true, status: 0 },
    { token: 'c', filename: 'C', payed: false, status: 0 },
  ]

  it.each<[string, Array<{ token: string; name?: string | null; status?: number }>, boolean, string[], number[]]>([
    ['nothing finished', [{ token: 'a', status: 0 }], false, ['A', 'B', 'C'], [0, 0, 0]],
    ['a name arrives', [{ token: 'a', name: 'Weekly', status: 0 }], false, ['Weekly', 'B', 'C'], [0, 0, 0]],
    ['a null name empties the title', [{ token: 'b', name: null, status: 0 }], false, ['A', '', 'C'], [0, 0, 0]],
    ['one finishes', [{ token: 'b', status: 1 }], true, ['A', 'B', 'C'], [0, 1, 0]],
    ['insights bit alone is no finish', [{ token: 'b', status: 8 }], false, ['A', 'B', 'C'], [0, 8, 0]],
    ['an unlisted token is ignored', [{ token: 'zz', status: 1 }], false, ['A', 'B', 'C'], [0, 0, 0]],
    ['an unpaid item is never a finish', [{ token: 'c', status: 1 }], false, ['A', 'B', 'C'], [0, 0, 1]],
  ])('%s', (_, files, finished, names, statuses) => {
    const list = feed()
    expect(applyStatuses(list, files)).toBe(finished)
    expect(list.map((i) => i.filename)).toEqual(names)
    expect(list.map((i) => i.status)).toEqual(statuses)
  })

  it('lists transcribing tokens in feed order', () => {
    expect(transcribingTokens(feed())).toEqual(['a', 'b'])
  })
})

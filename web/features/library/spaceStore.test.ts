import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { STORAGE_KEYS } from '../../api/storage'
import type { ApiReply } from '../../api/client'
import { useSpaceStore } from './spaceStore'
import { deferred, fakeService, items, ok, tokens } from './testing'

const full = (prefix: string) => items(...Array.from({ length: 20 }, (_, i) => `${prefix}${i}`))

beforeEach(() => setActivePinia(createPinia()))

describe('space store', () => {
  it('loads spaces once per workspace, normalising teamspace icons', async () => {
    const service = fakeService({ workspace: 'ws-a' })
    service.answer('/api/space/list', () =>
      ok({
        my_space: { key: 'my', name: 'Mine' },
        shared_space: { key: 'shared', name: 'Acme', logo_url: null },
        teamspaces: [{ token: 'ts1', name: 'Sales', icon_data: { icon: { color: 'teal' } }, role: 'owner' }],
      }),
    )
    const store = useSpaceStore()
    expect(store.mySpace).toEqual({ key: 'my', name: 'My space' })
    await store.loadSpaces()
    await store.loadSpaces()
    expect(service.callsTo('/api/space/list')).toHaveLength(1)
    expect(store.teamspaces[0]!.icon_data).toEqual({
      type: 'icon',
      icon: { color: 'neutral', name: 'group' },
      emoji: '',
    })
    service.store.setItem(STORAGE_KEYS.currentWorkspaceToken, 'ws-b')
    await store.loadSpaces()
    expect(service.callsTo('/api/space/list')).toHaveLength(2)
  })

  it('pages a space: a full page, then an empty one stops; repeated tokens are not doubled', async () => {
    const service = fakeService()
    const pages = [full('a'), [...items('a19', 'b1')], []]
    service.answer('/api/folder/space/audio/list', () => ok({ audios: pages.shift() }))
    const store = useSpaceStore()
    await store.loadAudioPage('teamspace', 'ts1', true)
    await store.loadAudioPage('teamspace', 'ts1')
    await store.loadAudioPage('teamspace', 'ts1')
    const page = store.pages['teamspace:ts1']!
    expect(tokens(page.audios)).toHaveLength(21)
    expect(page.hasMore).toBe(false)
    expect(service.callsTo('/api/folder/space/audio/list').map((c) => c.query)).toEqual([
      { folder_scope: 'teamspace', teamspace_token: 'ts1', limit: 20, offset: 0 },
      { folder_scope: 'teamspace', teamspace_token: 'ts1', limit: 20, offset: 20 },
    ])
  })

  it('drops a page reply that arrives after the pages were invalidated', async () => {
    const service = fakeService()
    const reply = deferred<ApiReply<unknown>>()
    service.answer('/api/folder/space/audio/list', () => reply.promise)
    const store = useSpaceStore()
    const loading = store.loadAudioPage('my', null, true)
    store.invalidateAudioPages()
    reply.resolve(ok({ audios: items('stale') }))
    await loading
    expect(store.pages).toEqual({})
  })

  it('reset restores the defaults and drops members and pages', async () => {
    const service = fakeService()
    service.answer('/api/teamspace/member/list', () => ok({ members: [{ name: 'Ann', role: 'owner' }] }))
    const store = useSpaceStore()
    store.teamspaces = [
      { token: 't', name: 'T', icon_data: { type: 'icon', icon: { color: 'red', name: 'star' }, emoji: '' } },
    ]
    await store.loadTeamspaceMembers('t')
    expect(store.membersByTeamspace.t).toHaveLength(1)
    store.reset()
    expect(store.teamspaces).toEqual([])
    expect(store.membersByTeamspace).toEqual({})
    expect(store.sharedSpace).toEqual({ key: 'shared', name: '', logo_url: null })
  })
})

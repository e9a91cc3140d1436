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

describe('space store teamspace operations', () => {
  const refused = (msg: string, code = 1008): ApiReply<unknown> => ({ code, msg, data: null })
  const icon = { type: 'icon', icon: { color: 'teal', name: 'group' }, emoji: '' } as const

  it('creating appends the returned teamspace; deleting drops it with its members and meetings', async () => {
    const service = fakeService()
    service.answer('/api/teamspace/create', ({ body }) =>
      ok({ teamspace: { token: 'ts-new', name: (body as { name: string }).name, icon_data: icon, role: 'owner' } }),
    )
    service.answer('/api/teamspace/member/list', () => ok({ members: [{ token: 'm1', role: 'owner' }] }))
    service.answer('/api/folder/space/audio/list', () => ok({ audios: items('a1') }))
    service.answer('/api/teamspace/delete', () => ok(null))
    const store = useSpaceStore()
    store.teamspaces = [{ token: 'ts-old', name: 'Old', icon_data: icon, role: 'member' }]

    const created = await store.createTeamspace('Sales', icon)
    expect(created?.token).toBe('ts-new')
    expect(service.callsTo('/api/teamspace/create')[0]!.body).toEqual({ name: 'Sales', icon_data: icon })
    expect(tokens(store.teamspaces)).toEqual(['ts-old', 'ts-new'])

    await store.loadMembers('ts-new')
    await store.loadAudioPage('teamspace', 'ts-new', true)
    await store.loadAudioPage('teamspace', 'ts-old', true)
    await store.deleteTeamspace('ts-new')
    expect(tokens(store.teamspaces)).toEqual(['ts-old'])
    expect(store.membersByTeamspace['ts-new']).toBeUndefined()
    expect(Object.keys(store.pages)).toEqual(['teamspace:ts-old'])
  })

  it('members come from the cache unless forced, and every change reloads them', async () => {
    const service = fakeService()
    let listed = [{ token: 'm1', role: 'owner' }]
    service.answer('/api/teamspace/member/list', () => ok({ members: listed }))
    service.answer('/api/teamspace/member/add', () => {
      listed = [...listed, { token: 'm2', role: 'member' }]
      return ok(null)
    })
    service.answer('/api/teamspace/member/update', () => ok(null))
    service.answer('/api/teamspace/member/remove', () => ok(null))
    const store = useSpaceStore()

    await store.loadMembers('ts1')
    await store.loadMembers('ts1')
    expect(service.callsTo('/api/teamspace/member/list')).toHaveLength(1)

    await store.addMember('ts1', 'user-2')
    expect(service.callsTo('/api/teamspace/member/add')[0]!.body).toEqual({
      teamspace_token: 'ts1',
      user_token: 'user-2',
      role: 'member',
    })
    expect(tokens(store.membersByTeamspace.ts1!)).toEqual(['m1', 'm2'])

    await store.updateMember('m2', 'ts1', 'owner')
    expect(service.callsTo('/api/teamspace/member/update')[0]!.body).toEqual({ member_token: 'm2', role: 'owner' })
    await store.removeMember('m2', 'ts1')
    expect(service.callsTo('/api/teamspace/member/remove')[0]!.body).toEqual({ member_token: 'm2' })
    expect(service.callsTo('/api/teamspace/member/list')).toHaveLength(4)
  })

  it.each([
    ['a refusal with a text', () => refused('Your role does not allow this'), 'Your role does not allow this'],
    ['a refusal without a text', () => refused(''), 'Failed to remove teamspace member'],
    [
      'no reply at all',
      () => {
        throw new Error('network down')
      },
      'Failed to remove teamspace member',
    ],
  ])('a failed change throws with %s and keeps the members', async (_case, answer, message) => {
    const service = fakeService()
    service.answer('/api/teamspace/member/list', () => ok({ members: [{ token: 'm1', role: 'owner' }] }))
    service.answer('/api/teamspace/member/remove', answer)
    const store = useSpaceStore()
    await store.loadMembers('ts1')
    await expect(store.removeMember('m1', 'ts1')).rejects.toThrow(message)
    expect(tokens(store.membersByTeamspace.ts1!)).toEqual(['m1'])
    expect(service.callsTo('/api/teamspace/member/list')).toHaveLength(1)
  })

  it('a refused creation adds nothing', async () => {
    const service = fakeService()
    service.answer('/api/teamspace/create', () => refused('', 1000))
    const store = useSpaceStore()
    await expect(store.createTeamspace('Sales', icon)).rejects.toThrow('Failed to create teamspace')
    expect(store.teamspaces).toEqual([])
  })
})

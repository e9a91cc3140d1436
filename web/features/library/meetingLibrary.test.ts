import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { FolderGroup } from './folderTree'
import { createMeetingLibrary } from './meetingLibrary'
import { forgetMeetingLists, meetingLists } from './meetingLists'
import type { Folder, FolderScope } from './model'
import { useSpaceStore } from './spaceStore'
import { deferred, fakeService, items, ok, type Call } from './testing'
import type { ApiReply } from '../../api/client'

const icon = { type: 'icon', icon: { color: 'blue', name: 'folder' }, emoji: '' } as const

const folder = (token: string, scope: FolderScope, teamspace_token: string | null = null): Folder => ({
  token,
  name: `Folder ${token}`,
  scope,
  teamspace_token,
  icon_data: icon,
})

const mappingOf = (f: Folder) => ({ token: `m-${f.token}`, audio_token: 'rec', folder_token: f.token, folder: f })

const label = (g: FolderGroup) => g.nameKey ?? g.name

beforeEach(() => {
  forgetMeetingLists()
  setActivePinia(createPinia())
})

/** Lets every pending reply and the store updates after it run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('folder memberships', () => {
  it('loads on the first read, once, and names each folder with its kind of space', async () => {
    const service = fakeService()
    const reply = deferred<ApiReply<unknown>>()
    service.answer('/api/folder/audio/mapping/list', () => reply.promise)
    const library = createMeetingLibrary({ label })

    expect(library.membershipsOf('rec')).toEqual([])
    expect(library.membershipsOf('rec')).toEqual([])
    expect(service.callsTo('/api/folder/audio/mapping/list')).toHaveLength(1)
    reply.resolve(
      ok({
        mappings: [folder('w', 'workspace'), folder('m', 'my'), folder('t', 'teamspace', 'ts1')].map(mappingOf),
        has_shared_folder: true,
        shared_folder_scopes: ['workspace', 'teamspace'],
      }),
    )
    await settle()

    expect(library.membershipsOf('rec')).toEqual([
      { token: 'w', name: 'Folder w', space: 'shared_space' },
      { token: 'm', name: 'Folder m', space: 'my_space' },
      { token: 't', name: 'Folder t', space: 'teamspace' },
    ])
    expect(service.callsTo('/api/folder/audio/mapping/list')[0]!.query).toEqual({ audio_token: 'rec' })
    expect(service.callsTo('/api/folder/audio/mapping/list')).toHaveLength(1)

    await library.loadMemberships('rec')
    expect(service.callsTo('/api/folder/audio/mapping/list')).toHaveLength(2)
  })

  it('asks again on a later read when a load failed, and never for a guest or an empty token', async () => {
    const service = fakeService()
    let fail = true
    service.answer('/api/folder/audio/mapping/list', () =>
      fail ? { code: 500, msg: 'down', data: null } : ok({ mappings: [mappingOf(folder('m', 'my'))] }),
    )
    const library = createMeetingLibrary({ label })
    expect(library.membershipsOf('')).toEqual([])
    expect(library.membershipsOf('rec')).toEqual([])
    await settle()
    expect(service.log).toHaveBeenCalledWith('Folder memberships request failed', expect.anything())
    fail = false
    library.membershipsOf('rec')
    await settle()
    expect(library.membershipsOf('rec').map((m) => m.token)).toEqual(['m'])
    expect(service.callsTo('/api/folder/audio/mapping/list')).toHaveLength(2)

    setActivePinia(createPinia())
    const guest = fakeService({ signedIn: false })
    expect(createMeetingLibrary({ label }).membershipsOf('rec')).toEqual([])
    await settle()
    expect(guest.calls).toEqual([])
  })
})

describe('changing a membership', () => {
  function serviceWithFolders(addAnswer: (call: Call) => ApiReply<unknown>) {
    const service = fakeService()
    const team = folder('tf', 'teamspace', 'ts1')
    const mappings: Folder[] = []
    service.answer('/api/space/list', () =>
      ok({ teamspaces: [{ token: 'ts1', name: 'Product', icon_data: icon, role: 'member' }] }),
    )
    service.answer('/api/folder/list', (call) =>
      ok({ folders: call.query?.folder_scope === 'teamspace' ? [team] : [] }),
    )
    service.answer('/api/folder/audio/mapping/list', () => ok({ mappings: mappings.map(mappingOf) }))
    service.answer('/api/folder/audio/add', (call) => {
      const reply = addAnswer(call)
      if (reply.code === 0) mappings.push(team)
      return reply
    })
    return service
  }

  it('accepted: true, the meeting shows in the folder and the space pages are dropped', async () => {
    const service = serviceWithFolders(() => ok(null))
    const library = createMeetingLibrary({ label })
    library.spaces()
    await settle()
    const spaces = useSpaceStore()
    spaces.pages = { my: { audios: [], offset: 0, hasMore: false, loading: false } }

    await expect(library.setMembership('rec', 'tf', true)).resolves.toBe(true)
    expect(service.callsTo('/api/folder/audio/add')[0]!.body).toEqual({ audio_token: 'rec', folder_token: 'tf' })
    expect(library.membershipsOf('rec')).toEqual([{ token: 'tf', name: 'Folder tf', space: 'teamspace' }])
    expect(spaces.pages).toEqual({})
  })

  it('refused: false, the memberships are as before and the refusal is logged', async () => {
    const service = serviceWithFolders(() => ({ code: 4003, msg: 'No permission', data: null }))
    const library = createMeetingLibrary({ label })
    library.spaces()
    library.membershipsOf('rec')
    await settle()

    await expect(library.setMembership('rec', 'tf', true)).resolves.toBe(false)
    expect(library.membershipsOf('rec')).toEqual([])
    expect(service.log).toHaveBeenCalledWith('Folder membership change refused', expect.anything())
  })

  it('a folder that is not loaded anywhere is refused without asking the service', async () => {
    const service = serviceWithFolders(() => ok(null))
    const library = createMeetingLibrary({ label })
    await expect(library.setMembership('rec', 'unknown', true)).resolves.toBe(false)
    expect(service.callsTo('/api/folder/audio/add')).toEqual([])
  })
})

describe('spaces', () => {
  it('lists my space, the shared space and each teamspace with its folders, loading them on the first read', async () => {
    const service = fakeService()
    service.answer('/api/space/list', () =>
      ok({
        shared_space: { key: 'shared', name: 'Acme' },
        teamspaces: [
          { token: 'ts1', name: 'Product', icon_data: icon, role: 'owner' },
          { token: 'ts2', name: '', icon_data: icon, role: 'member' },
        ],
      }),
    )
    const byScope: Record<string, Folder[]> = {
      my: [folder('m1', 'my'), folder('m2', 'my')],
      workspace: [],
      'teamspace:ts1': [folder('t1', 'teamspace', 'ts1')],
      'teamspace:ts2': [],
    }
    service.answer('/api/folder/list', (call) => {
      const q = call.query as { folder_scope: string; teamspace_token?: string }
      return ok({ folders: byScope[q.teamspace_token ? `teamspace:${q.teamspace_token}` : q.folder_scope] })
    })
    const library = createMeetingLibrary({ label: (g) => (g.nameKey ? `[${g.nameKey}]` : g.name || '[teamspace]') })

    expect(library.spaces().map((s) => s.key)).toEqual(['my', 'workspace'])
    await settle()
    expect(library.spaces()).toEqual([
      {
        key: 'my',
        kind: 'my_space',
        name: '[library.space.my]',
        folders: [
          { token: 'm1', name: 'Folder m1' },
          { token: 'm2', name: 'Folder m2' },
        ],
      },
      { key: 'workspace', kind: 'shared_space', name: '[library.space.shared]', folders: [] },
      { key: 'ts1', kind: 'teamspace', name: 'Product', folders: [{ token: 't1', name: 'Folder t1' }] },
      { key: 'ts2', kind: 'teamspace', name: '[teamspace]', folders: [] },
    ])
    expect(service.callsTo('/api/space/list')).toHaveLength(1)
    expect(service.callsTo('/api/folder/list')).toHaveLength(4)

    // Another workspace: the stores are emptied and the library loads again on the next read.
    library.reset()
    useSpaceStore().reset()
    library.spaces()
    await settle()
    expect(service.callsTo('/api/space/list')).toHaveLength(2)
  })
})

describe('a confirmed title', () => {
  it('renames the meeting in the loaded personal list and home feed and drops the space pages', async () => {
    const service = fakeService()
    service.answer('/api/audios', () => ok({ audios: items('a', 'rec', 'b') }))
    service.answer('/api/audio/home-feed', () => ok({ audios: items('rec', 'c') }))
    const { personal, homeFeed } = meetingLists()
    await Promise.all([personal.load(), homeFeed.load()])
    const spaces = useSpaceStore()
    spaces.pages = { my: { audios: items('rec'), offset: 1, hasMore: false, loading: false } }

    createMeetingLibrary({ label }).titleApplied('rec', 'Budget review')

    const names = (list: typeof personal) => list.pager.state.items.map((i) => [i.token, i.filename])
    expect(names(personal)).toEqual([
      ['a', 'a'],
      ['rec', 'Budget review'],
      ['b', 'b'],
    ])
    expect(names(homeFeed)).toEqual([
      ['rec', 'Budget review'],
      ['c', 'c'],
    ])
    expect(spaces.pages).toEqual({})
  })
})

describe('local copies of recordings', () => {
  it('answers the stored file as a Blob of its type, and null without one', async () => {
    fakeService()
    const readLocalFile = vi.fn(async (token: string) =>
      token === 'rec'
        ? { token, name: 'a.wav', data: 'data:audio/wav;base64,UklGRg==', created_at: '2026-01-01T10:00:00' }
        : null,
    )
    const library = createMeetingLibrary({ label, readLocalFile })

    const blob = await library.localAudio('rec')
    expect(blob?.type).toBe('audio/wav')
    expect(new TextDecoder().decode(await blob!.arrayBuffer())).toBe('RIFF')
    await expect(library.localAudio('other')).resolves.toBeNull()
  })
})

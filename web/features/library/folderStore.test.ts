import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { OPTIMISTIC_PREFIX, sharedScopesOf, useFolderStore } from './folderStore'
import type { Folder, FolderMapping, FolderScope } from './model'
import { useSpaceStore } from './spaceStore'
import { deferred, fakeService, ok } from './testing'
import type { ApiReply } from '../../api/client'

const folder = (token: string, scope: FolderScope, teamspace_token: string | null = null): Folder => ({
  token,
  name: token,
  scope,
  teamspace_token,
  icon_data: { type: 'icon', icon: { color: 'blue', name: 'folder' }, emoji: '' },
})

const mapping = (f: Folder): FolderMapping => ({
  token: `m-${f.token}`,
  audio_token: 'rec',
  folder_token: f.token,
  folder: f,
})

beforeEach(() => setActivePinia(createPinia()))

describe('shared scopes', () => {
  it.each<[string, Folder[], string[]]>([
    ['none mapped', [], []],
    ['only my space', [folder('a', 'my')], []],
    ['a teamspace folder', [folder('a', 'my'), folder('t', 'teamspace', 'ts')], ['teamspace']],
    [
      'distinct scopes once each',
      [folder('w1', 'workspace'), folder('t1', 'teamspace', 'x'), folder('w2', 'workspace')],
      ['workspace', 'teamspace'],
    ],
  ])('%s', (_, folders, scopes) => {
    expect(sharedScopesOf(folders.map(mapping))).toEqual(scopes)
  })
})

describe('folder membership', () => {
  it('marks a meeting as shared before the service answers, then reloads the mappings and space pages', async () => {
    const service = fakeService()
    const teamFolder = folder('tf', 'teamspace', 'ts1')
    const added = deferred<ApiReply<unknown>>()
    service.answer('/api/folder/audio/add', () => added.promise)
    service.answer('/api/folder/audio/mapping/list', () =>
      ok({ mappings: [mapping(teamFolder)], has_shared_folder: true, shared_folder_scopes: ['teamspace'] }),
    )
    const store = useFolderStore()
    const spaces = useSpaceStore()
    spaces.pages = { my: { audios: [], offset: 0, hasMore: false, loading: false } }

    const toggling = store.toggleMapping('rec', teamFolder, true)
    expect(store.hasSharedFolderByAudio.rec).toBe(true)
    expect(store.sharedFolderScopesByAudio.rec).toEqual(['teamspace'])
    expect(store.mappingsByAudio.rec!.map((m) => m.token)).toEqual([`${OPTIMISTIC_PREFIX}tf`])
    added.resolve(ok(null))
    await toggling

    expect(service.callsTo('/api/folder/audio/add')[0]!.body).toEqual({ audio_token: 'rec', folder_token: 'tf' })
    expect(store.mappingsByAudio.rec!.map((m) => m.token)).toEqual(['m-tf'])
    expect(spaces.pages).toEqual({})
  })

  it('clears the mark again and passes the error on when the service refuses', async () => {
    const service = fakeService()
    const mine = folder('mf', 'my')
    service.answer('/api/folder/audio/mapping/list', () =>
      ok({ mappings: [mapping(mine)], has_shared_folder: false, shared_folder_scopes: [] }),
    )
    service.answer('/api/folder/audio/add', () => ({ code: 4003, msg: 'No permission', data: null }))
    const store = useFolderStore()
    await store.loadMappings('rec')
    const before = store.mappingsByAudio.rec

    await expect(store.toggleMapping('rec', folder('tf', 'teamspace', 'ts1'), true)).rejects.toThrow('No permission')
    expect(store.mappingsByAudio.rec).toEqual(before)
    expect(store.hasSharedFolderByAudio.rec).toBe(false)
    expect(store.sharedFolderScopesByAudio.rec).toEqual([])
  })

  it('removing takes the folder out at once and restores it on failure', async () => {
    const service = fakeService()
    const shared = folder('wf', 'workspace')
    service.answer('/api/folder/audio/mapping/list', () =>
      ok({ mappings: [mapping(shared)], has_shared_folder: true, shared_folder_scopes: ['workspace'] }),
    )
    const removed = deferred<ApiReply<unknown>>()
    service.answer('/api/folder/audio/remove', () => removed.promise)
    const store = useFolderStore()
    await store.loadMappings('rec')

    const toggling = store.toggleMapping('rec', shared, false)
    expect(store.mappingsByAudio.rec).toEqual([])
    expect(store.hasSharedFolderByAudio.rec).toBe(false)
    removed.reject(new Error('offline'))
    await expect(toggling).rejects.toThrow('offline')
    expect(store.mappingsByAudio.rec!.map((m) => m.folder_token)).toEqual(['wf'])
    expect(store.hasSharedFolderByAudio.rec).toBe(true)
  })

  it('adding a folder the meeting already lies in adds no second mapping', async () => {
    const service = fakeService()
    const mine = folder('mf', 'my')
    service.answer('/api/folder/audio/mapping/list', () => ok({ mappings: [mapping(mine)] }))
    const pending = deferred<ApiReply<unknown>>()
    service.answer('/api/folder/audio/add', () => pending.promise)
    const store = useFolderStore()
    await store.loadMappings('rec')
    const toggling = store.toggleMapping('rec', mine, true)
    expect(store.mappingsByAudio.rec).toHaveLength(1)
    pending.resolve(ok(null))
    await toggling
  })
})

describe('folders', () => {
  it('create appends to its space, update merges everywhere, delete removes and drops mappings', async () => {
    const service = fakeService()
    service.answer('/api/folder/list', () => ok({ folders: [{ ...folder('a', 'teamspace', 'ts'), icon_data: null }] }))
    service.answer('/api/folder/create', () => ok({ folder: folder('b', 'teamspace', 'ts') }))
    service.answer('/api/folder/update', () => ok({ folder: { ...folder('b', 'teamspace', 'ts'), name: 'Renamed' } }))
    service.answer('/api/folder/delete', () => ok(null))
    service.answer('/api/folder/audio/mapping/list', () => ok({ mappings: [] }))
    const store = useFolderStore()

    const loaded = await store.loadFolders('teamspace', 'ts')
    expect(loaded[0]!.icon_data).toEqual({ type: 'icon', icon: { color: 'neutral', name: 'folder' }, emoji: '' })
    await store.loadFolders('teamspace', 'ts')
    expect(service.callsTo('/api/folder/list')).toHaveLength(1)
    expect(service.callsTo('/api/folder/list')[0]!.query).toEqual({ folder_scope: 'teamspace', teamspace_token: 'ts' })

    await store.createFolder('teamspace', 'B', 'ts')
    expect(service.callsTo('/api/folder/create')[0]!.body).toMatchObject({
      folder_scope: 'teamspace',
      teamspace_token: 'ts',
      name: 'B',
    })
    await store.updateFolder('b', { name: 'Renamed' })
    expect(store.foldersBySpace['teamspace:ts']!.map((f) => f.name)).toEqual(['a', 'Renamed'])

    await store.loadMappings('rec')
    await store.deleteFolder('b')
    expect(store.foldersBySpace['teamspace:ts']!.map((f) => f.token)).toEqual(['a'])
    expect(store.mappingsByAudio).toEqual({})
  })

  it('a failed update leaves every list as it was', async () => {
    const service = fakeService()
    service.answer('/api/folder/list', () => ok({ folders: [folder('a', 'my')] }))
    service.answer('/api/folder/update', () => ({ code: 7, msg: 'Too long', data: null }))
    const store = useFolderStore()
    await store.loadFolders('my')
    await expect(store.updateFolder('a', { name: 'x'.repeat(65) })).rejects.toThrow('Too long')
    expect(store.foldersBySpace.my!.map((f) => f.name)).toEqual(['a'])
  })
})

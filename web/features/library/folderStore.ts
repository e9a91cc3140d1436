// The folder store: the folders of each space, and which folders each meeting
// lies in. Membership changes are shown at once and rolled back when the
// service refuses them.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { sessionServices } from '../../api/services'
import { libraryApi, scopeQuery } from './libraryApi'
import {
  normalizeIconData,
  randomIconData,
  spaceKey,
  type Folder,
  type FolderMapping,
  type FolderScope,
  type IconData,
} from './model'
import { useSpaceStore } from './spaceStore'

export const OPTIMISTIC_PREFIX = 'optimistic:'
const SHARED_SCOPES = new Set(['workspace', 'teamspace'])

function normalizeFolder(folder: Folder): Folder {
  return { ...folder, name: folder.name ?? '', icon_data: normalizeIconData(folder.icon_data, 'folder') }
}

/** The distinct shared scopes ("workspace", "teamspace") of the mapped folders, in first-seen order. */
export function sharedScopesOf(mappings: readonly FolderMapping[]): string[] {
  const scopes: string[] = []
  for (const m of mappings) {
    const scope = m.folder?.scope
    if (scope && SHARED_SCOPES.has(scope) && !scopes.includes(scope)) scopes.push(scope)
  }
  return scopes
}

/** The mappings after adding or removing a folder, before the service answers. */
export function optimisticMappings(
  mappings: readonly FolderMapping[],
  audioToken: string,
  folder: Folder,
  add: boolean,
): FolderMapping[] {
  if (!add) return mappings.filter((m) => m.folder_token !== folder.token)
  if (mappings.some((m) => m.folder_token === folder.token)) return [...mappings]
  return [
    ...mappings,
    {
      token: `${OPTIMISTIC_PREFIX}${folder.token}`,
      audio_token: audioToken,
      folder_token: folder.token,
      created_at: new Date().toISOString(),
      folder,
    },
  ]
}

export const useFolderStore = defineStore('folder', () => {
  const foldersBySpace = ref<Record<string, Folder[]>>({})
  const mappingsByAudio = ref<Record<string, FolderMapping[]>>({})
  const hasSharedFolderByAudio = ref<Record<string, boolean>>({})
  const sharedFolderScopesByAudio = ref<Record<string, string[]>>({})

  async function loadFolders(scope: FolderScope, teamspaceToken?: string | null, force = false): Promise<Folder[]> {
    const key = spaceKey(scope, teamspaceToken)
    const cached = foldersBySpace.value[key]
    if (cached && !force) return cached
    try {
      const data = await libraryApi.folders(scopeQuery(scope, teamspaceToken))
      const folders = (Array.isArray(data?.folders) ? data.folders : []).map(normalizeFolder)
      foldersBySpace.value = { ...foldersBySpace.value, [key]: folders }
      return folders
    } catch (error) {
      sessionServices().log('Folders request failed', error)
      return cached ?? []
    }
  }

  function setMappingState(audioToken: string, mappings: FolderMapping[], hasShared: boolean, scopes: string[]) {
    mappingsByAudio.value = { ...mappingsByAudio.value, [audioToken]: mappings }
    hasSharedFolderByAudio.value = { ...hasSharedFolderByAudio.value, [audioToken]: hasShared }
    sharedFolderScopesByAudio.value = { ...sharedFolderScopesByAudio.value, [audioToken]: scopes }
  }

  async function loadMappings(audioToken: string, force = false): Promise<FolderMapping[]> {
    const cached = mappingsByAudio.value[audioToken]
    if (cached && !force) return cached
    const data = await libraryApi.mappings(audioToken)
    const mappings = (Array.isArray(data?.mappings) ? data.mappings : []).map((m) => ({
      ...m,
      folder: m.folder ? normalizeFolder(m.folder) : m.folder,
    }))
    const scopes = Array.isArray(data?.shared_folder_scopes) ? data.shared_folder_scopes : sharedScopesOf(mappings)
    setMappingState(audioToken, mappings, data?.has_shared_folder ?? scopes.length > 0, scopes)
    return mappings
  }

  async function createFolder(
    scope: FolderScope,
    name: string,
    teamspaceToken?: string | null,
    iconData: IconData = randomIconData('folder'),
  ): Promise<Folder> {
    const data = await libraryApi.createFolder({ ...scopeQuery(scope, teamspaceToken), name, icon_data: iconData })
    if (!data?.folder?.token) throw new Error('The service returned no folder')
    const folder = normalizeFolder(data.folder)
    const key = spaceKey(scope, teamspaceToken)
    foldersBySpace.value = { ...foldersBySpace.value, [key]: [...(foldersBySpace.value[key] ?? []), folder] }
    return folder
  }

  async function updateFolder(folderToken: string, changes: { name?: string; icon_data?: IconData }) {
    const data = await libraryApi.updateFolder(folderToken, changes)
    const next: Record<string, Folder[]> = {}
    for (const [key, folders] of Object.entries(foldersBySpace.value)) {
      next[key] = folders.map((f) =>
        f.token === folderToken ? normalizeFolder({ ...f, ...changes, ...data?.folder } as Folder) : f,
      )
    }
    foldersBySpace.value = next
  }

  async function deleteFolder(folderToken: string) {
    await libraryApi.deleteFolder(folderToken)
    const next: Record<string, Folder[]> = {}
    for (const [key, folders] of Object.entries(foldersBySpace.value)) {
      next[key] = folders.filter((f) => f.token !== folderToken)
    }
    foldersBySpace.value = next
    mappingsByAudio.value = {}
    hasSharedFolderByAudio.value = {}
    sharedFolderScopesByAudio.value = {}
  }

  async function toggleMapping(audioToken: string, folder: Folder, add: boolean) {
    const previous = {
      mappings: mappingsByAudio.value[audioToken] ?? [],
      hasShared: hasSharedFolderByAudio.value[audioToken] ?? false,
      scopes: sharedFolderScopesByAudio.value[audioToken] ?? [],
    }
    const mappings = optimisticMappings(previous.mappings, audioToken, folder, add)
    const scopes = sharedScopesOf(mappings)
    setMappingState(audioToken, mappings, scopes.length > 0, scopes)
    try {
      if (add) await libraryApi.addToFolder(audioToken, folder.token)
      else await libraryApi.removeFromFolder(audioToken, folder.token)
    } catch (error) {
      setMappingState(audioToken, previous.mappings, previous.hasShared, previous.scopes)
      throw error
    }
    useSpaceStore().invalidateAudioPages()
    try {
      await loadMappings(audioToken, true)
    } catch (error) {
      // The change itself went through; the optimistic state stands until the next load.
      sessionServices().log('Folder mappings request failed', error)
    }
  }

  function reset() {
    foldersBySpace.value = {}
    mappingsByAudio.value = {}
    hasSharedFolderByAudio.value = {}
    sharedFolderScopesByAudio.value = {}
  }

  return {
    foldersBySpace,
    mappingsByAudio,
    hasSharedFolderByAudio,
    sharedFolderScopesByAudio,
    loadFolders,
    loadMappings,
    createFolder,
    updateFolder,
    deleteFolder,
    toggleMapping,
    reset,
    spaceKey,
  }
})

// What the meeting page sees of the library (the port of api/meetingLibrary.ts):
// a meeting's folders and the folder tree from the folder and space stores,
// confirmed titles written into the loaded lists, and this browser's own
// copies of recordings from the browser database. A meeting's memberships and
// the tree load when first read, so a page that only reads them still fills.
import { computed } from 'vue'
import type { FolderMembership, LibrarySpace, MeetingLibraryPort, SpaceKind } from '../../api/meetingLibrary'
import { useFolderStore } from './folderStore'
import { useFolderTree, type FolderGroup } from './folderTree'
import { dataUrlBlob, readGuestFile, type GuestFile } from './guest'
import { meetingLists, storageContext, type ListContext } from './meetingLists'
import type { Folder, FolderScope } from './model'
import { useSpaceStore } from './spaceStore'

const SPACE_KINDS: Record<FolderScope, SpaceKind> = {
  my: 'my_space',
  workspace: 'shared_space',
  teamspace: 'teamspace',
}

export interface MeetingLibraryOptions {
  /** The name a space is shown with. */
  label(group: FolderGroup): string
  context?: ListContext
  /** This browser's stored file of a token. */
  readLocalFile?(token: string): Promise<GuestFile | null>
}

export interface MeetingLibrary extends MeetingLibraryPort {
  /** Forgets what was loaded, for another workspace. */
  reset(): void
}

function browserFile(token: string): Promise<GuestFile | null> {
  return typeof indexedDB === 'undefined' ? Promise.resolve(null) : readGuestFile(token)
}

export function createMeetingLibrary(options: MeetingLibraryOptions): MeetingLibrary {
  const context = options.context ?? storageContext()
  const readLocalFile = options.readLocalFile ?? browserFile
  const loading = new Set<string>()
  let treeRequested = false
  // Made on first use, when the application's store container is active.
  let view: { tree: ReturnType<typeof useFolderTree>; spaces: { readonly value: LibrarySpace[] } } | null = null

  function library() {
    if (view) return view
    const tree = useFolderTree()
    const spaces = computed(() =>
      tree.groups.value.map((group): LibrarySpace => ({
        key: group.teamspaceToken ?? group.key,
        kind: SPACE_KINDS[group.scope],
        name: options.label(group),
        folders: group.folders.map((f) => ({ token: f.token, name: f.name })),
      })),
    )
    view = { tree, spaces }
    return view
  }

  async function loadMemberships(token: string) {
    loading.add(token)
    try {
      await useFolderStore().loadMappings(token, true)
    } catch (error) {
      context.log('Folder memberships request failed', error)
    } finally {
      loading.delete(token)
    }
  }

  /** The folder of a token, from the loaded spaces or the meeting's own mappings. */
  function findFolder(meeting: string, folderToken: string): Folder | null {
    const folders = useFolderStore()
    for (const list of Object.values(folders.foldersBySpace)) {
      const found = list.find((f) => f.token === folderToken)
      if (found) return found
    }
    return folders.mappingsByAudio[meeting]?.find((m) => m.folder_token === folderToken)?.folder ?? null
  }

  return {
    async localAudio(token) {
      const file = await readLocalFile(token)
      return file ? dataUrlBlob(file.data) : null
    },

    titleApplied(token, title) {
      useSpaceStore().invalidateAudioPages()
      const { personal, homeFeed } = meetingLists(context)
      for (const list of [personal, homeFeed]) {
        for (const item of list.pager.state.items) if (item.token === token) item.filename = title
      }
    },

    membershipsOf(token) {
      if (!token || !context.signedIn()) return []
      const mappings = useFolderStore().mappingsByAudio[token]
      if (!mappings && !loading.has(token)) void loadMemberships(token)
      return (mappings ?? []).map((m): FolderMembership => ({
        token: m.folder_token,
        name: m.folder?.name ?? '',
        space: (m.folder && SPACE_KINDS[m.folder.scope]) || 'my_space',
      }))
    },

    spaces() {
      const { tree, spaces } = library()
      if (!treeRequested && context.signedIn()) {
        treeRequested = true
        void tree.load()
      }
      return spaces.value
    },

    loadMemberships,

    async setMembership(token, folderToken, member) {
      const folder = findFolder(token, folderToken)
      if (!folder) return false
      try {
        await useFolderStore().toggleMapping(token, folder, member)
        return true
      } catch (error) {
        context.log('Folder membership change refused', error)
        return false
      }
    },

    reset() {
      treeRequested = false
    },
  }
}

// The folder tree: my space, the shared space, then every teamspace, each
// with its folders. Used by the space sidebar and the folder dialog.
import { computed } from 'vue'
import { useFolderStore } from './folderStore'
import { spaceKey, type Folder, type FolderScope, type IconData } from './model'
import { useSpaceStore } from './spaceStore'

export interface FolderGroup {
  key: string
  /** The fixed name's message key for my and shared space; the teamspace's own name otherwise. */
  name: string
  nameKey?: 'library.space.my' | 'library.space.shared'
  scope: FolderScope
  teamspaceToken: string | null
  logoUrl: string | null
  icon: IconData | null
  folders: Folder[]
  /** The page of the space. */
  path: string
}

/** The name a group is shown with: the fixed names translated, a teamspace's own name or the fallback. */
export function groupLabel(group: FolderGroup, t: (key: string) => string): string {
  return group.nameKey ? t(group.nameKey) : group.name || t('library.space.teamspace')
}

export function spacePath(scope: FolderScope, teamspaceToken?: string | null): string {
  if (scope === 'my') return '/space/my'
  if (scope === 'workspace') return '/space/shared'
  return `/space/teamspace/${encodeURIComponent(teamspaceToken ?? '')}`
}

export function folderPath(scope: FolderScope, teamspaceToken: string | null | undefined, folderToken: string) {
  return `${spacePath(scope, teamspaceToken)}/folder/${encodeURIComponent(folderToken)}`
}

export function useFolderTree() {
  const spaces = useSpaceStore()
  const folders = useFolderStore()

  const groups = computed<FolderGroup[]>(() => {
    const of = (scope: FolderScope, token: string | null = null) => folders.foldersBySpace[spaceKey(scope, token)] ?? []
    return [
      {
        key: 'my',
        name: '',
        nameKey: 'library.space.my',
        scope: 'my',
        teamspaceToken: null,
        logoUrl: null,
        icon: null,
        folders: of('my'),
        path: spacePath('my'),
      },
      {
        key: 'workspace',
        name: spaces.sharedSpace.name ?? '',
        nameKey: 'library.space.shared',
        scope: 'workspace',
        teamspaceToken: null,
        logoUrl: spaces.sharedSpace.logo_url ?? null,
        icon: null,
        folders: of('workspace'),
        path: spacePath('workspace'),
      },
      ...spaces.teamspaces.map((t): FolderGroup => ({
        key: spaceKey('teamspace', t.token),
        name: t.name,
        scope: 'teamspace',
        teamspaceToken: t.token,
        logoUrl: null,
        icon: t.icon_data,
        folders: of('teamspace', t.token),
        path: spacePath('teamspace', t.token),
      })),
    ]
  })

  async function load(force = false) {
    await spaces.loadSpaces(force)
    await Promise.all(groups.value.map((g) => folders.loadFolders(g.scope, g.teamspaceToken, force)))
  }

  return { groups, load }
}

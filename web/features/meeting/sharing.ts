// Who can open a meeting: the level the sharing panel shows and what may be chosen.
import type { SharingLevel } from './record'

export const SHARING_LEVELS: readonly SharingLevel[] = ['public', 'workspace', 'private']

/** A folder the record lies in, as far as sharing cares. */
export interface FolderPlace {
  /** "my_space", "shared_space" or "teamspace". */
  space: string
}

/** Folders of the shared space and of teamspaces are seen by others. */
export const isSharedFolder = (folder: FolderPlace) => folder.space === 'shared_space' || folder.space === 'teamspace'

/** A record in a shared folder is visible in the workspace whatever it stores. */
export function effectiveLevel(stored: SharingLevel | null | undefined, inSharedFolder: boolean): SharingLevel {
  if (stored === 'public') return 'public'
  if (stored === 'workspace' || inSharedFolder) return 'workspace'
  return 'private'
}

/** "Only me" cannot be chosen while a shared folder still shows the record. */
export const isLevelDisabled = (level: SharingLevel, inSharedFolder: boolean) => level === 'private' && inSharedFolder

/** The share link: the page path on the configured site, else the locale base, else the page origin. */
export function shareLink(path: string, bases: Array<string | null | undefined>): string {
  for (const base of bases) {
    if (!base) continue
    try {
      return new URL(path, base).href
    } catch {
      // an unusable base falls through to the next
    }
  }
  return path
}

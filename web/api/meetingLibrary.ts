// The seam between the meeting page and the meeting library. The library
// owns the folders, the meeting lists and this browser's local copies of
// recordings; the meeting page reads and changes them only through the port
// the library provides here. Until one is provided the page works without
// folders and local copies.

/** Where the folders of a space live, as far as sharing cares. */
export type SpaceKind = 'my_space' | 'shared_space' | 'teamspace'

export interface LibraryFolder {
  token: string
  name: string
}

export interface LibrarySpace {
  /** Unique among the spaces shown (the teamspace token for teamspaces). */
  key: string
  kind: SpaceKind
  name: string
  folders: LibraryFolder[]
}

/** A folder that holds a meeting. */
export interface FolderMembership extends LibraryFolder {
  space: SpaceKind
}

export interface MeetingLibraryPort {
  /** This browser's own copy of a recording, when it kept one. */
  localAudio(token: string): Promise<Blob | null>
  /** A confirmed new title: invalidate cached pages, rename the meeting in the loaded lists. */
  titleApplied(token: string, title: string): void
  /** The folders holding a meeting, oldest addition first (read reactively). */
  membershipsOf(token: string): FolderMembership[]
  /** Every space with its folders (read reactively). */
  spaces(): LibrarySpace[]
  /** Loads a meeting's folder memberships again. */
  loadMemberships(token: string): Promise<void>
  /** Adds the meeting to a folder or takes it out; false when the service refused. */
  setMembership(token: string, folderToken: string, member: boolean): Promise<boolean>
}

let port: MeetingLibraryPort | null = null

export function provideMeetingLibrary(next: MeetingLibraryPort | null): void {
  port = next
}

export function meetingLibrary(): MeetingLibraryPort | null {
  return port
}

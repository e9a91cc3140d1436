// The space store: the three kinds of space of the current workspace, the
// members of teamspaces and one page state per space of its meetings.
import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { readItem, STORAGE_KEYS } from '../../api/storage'
import { sessionServices } from '../../api/services'
import { LibraryCallError, libraryApi, scopeQuery, type SpaceListReply } from './libraryApi'
import {
  appendNew,
  normalizeIconData,
  spaceKey,
  type FolderScope,
  type IconData,
  type MeetingItem,
  type Member,
  type Teamspace,
} from './model'

export const SPACE_PAGE_SIZE = 20

export interface SpacePage {
  audios: MeetingItem[]
  offset: number
  hasMore: boolean
  loading: boolean
}

const defaultMySpace = () => ({ key: 'my', name: 'My space' })
const defaultSharedSpace = () => ({ key: 'shared', name: '', logo_url: null as string | null })

export function normalizeTeamspaces(list: SpaceListReply['teamspaces']): Teamspace[] {
  return (Array.isArray(list) ? list : [])
    .filter((t) => t && typeof t.token === 'string')
    .map((t) => ({ ...t, name: t.name ?? '', icon_data: normalizeIconData(t.icon_data, 'teamspace') }))
}

export const useSpaceStore = defineStore('space', () => {
  const mySpace = ref(defaultMySpace())
  const sharedSpace = ref(defaultSharedSpace())
  const teamspaces = ref<Teamspace[]>([])
  const membersByTeamspace = ref<Record<string, Member[]>>({})
  const pages = ref<Record<string, SpacePage>>({})
  const loadedFor = shallowRef<string | null | undefined>(undefined)
  let spacesInFlight: Promise<void> | null = null

  const workspace = () => readItem(STORAGE_KEYS.currentWorkspaceToken, sessionServices().store())

  async function fetchSpaces() {
    const forWorkspace = workspace()
    try {
      const data = await libraryApi.spaces()
      if (forWorkspace !== workspace()) return
      mySpace.value = { ...defaultMySpace(), ...data?.my_space, key: 'my' }
      sharedSpace.value = { ...defaultSharedSpace(), ...data?.shared_space, key: 'shared' }
      teamspaces.value = normalizeTeamspaces(data?.teamspaces)
      loadedFor.value = forWorkspace
    } catch (error) {
      sessionServices().log('Spaces request failed', error)
    }
  }

  function loadSpaces(force = false): Promise<void> {
    if (!force && loadedFor.value !== undefined && loadedFor.value === workspace()) return Promise.resolve()
    if (!force && spacesInFlight) return spacesInFlight
    const run = fetchSpaces().finally(() => {
      if (spacesInFlight === run) spacesInFlight = null
    })
    spacesInFlight = run
    return run
  }

  async function loadAudioPage(scope: FolderScope, teamspaceToken?: string | null, reset = false): Promise<void> {
    const key = spaceKey(scope, teamspaceToken)
    const current = pages.value[key]
    if (current && !reset && (current.loading || !current.hasMore)) return
    if (current?.loading && reset) return
    const page: SpacePage = reset || !current ? { audios: [], offset: 0, hasMore: true, loading: false } : current
    pages.value = { ...pages.value, [key]: page }
    const state = pages.value[key]!
    state.loading = true
    const offset = reset ? 0 : state.offset
    try {
      const data = await libraryApi.spaceAudios(scopeQuery(scope, teamspaceToken), {
        limit: SPACE_PAGE_SIZE,
        offset,
      })
      // Dropped while on its way (invalidated or reset): a later load starts over.
      if (pages.value[key] !== state) return
      const audios = Array.isArray(data?.audios) ? data.audios : []
      state.audios = reset ? appendNew([], audios) : appendNew(state.audios, audios)
      state.offset = offset + audios.length
      state.hasMore = audios.length === SPACE_PAGE_SIZE
    } catch (error) {
      sessionServices().log('Space meetings request failed', error)
    } finally {
      state.loading = false
    }
  }

  function invalidateAudioPages() {
    pages.value = {}
  }

  // Each teamspace operation throws with the reply's message, else its own.
  async function attempt<T>(fallback: string, run: () => Promise<T>): Promise<T> {
    try {
      return await run()
    } catch (error) {
      // A refusal carries the service's text; "code N" stands in when it had none.
      const replied = error instanceof LibraryCallError && error.code !== null && error.message !== `code ${error.code}`
      throw new Error(replied ? error.message : fallback, { cause: error })
    }
  }

  async function createTeamspace(name: string, iconData: IconData): Promise<Teamspace | null> {
    const data = await attempt('Failed to create teamspace', () => libraryApi.createTeamspace(name, iconData))
    const created = data?.teamspace ? normalizeTeamspaces([data.teamspace])[0] : undefined
    if (created) teamspaces.value = [...teamspaces.value.filter((t) => t.token !== created.token), created]
    return created ?? null
  }

  async function deleteTeamspace(teamspaceToken: string): Promise<void> {
    await attempt('Failed to delete teamspace', () => libraryApi.deleteTeamspace(teamspaceToken))
    teamspaces.value = teamspaces.value.filter((t) => t.token !== teamspaceToken)
    const { [teamspaceToken]: _members, ...members } = membersByTeamspace.value
    membersByTeamspace.value = members
    const { [spaceKey('teamspace', teamspaceToken)]: _page, ...rest } = pages.value
    pages.value = rest
  }

  /** The teamspace's members, from the cache unless forced. */
  async function loadMembers(teamspaceToken: string, force = false): Promise<Member[]> {
    const cached = membersByTeamspace.value[teamspaceToken]
    if (cached && !force) return cached
    const data = await attempt('Failed to load teamspace members', () => libraryApi.teamspaceMembers(teamspaceToken))
    const list = Array.isArray(data?.members) ? data.members : []
    membersByTeamspace.value = { ...membersByTeamspace.value, [teamspaceToken]: list }
    return list
  }

  async function addMember(teamspaceToken: string, userToken: string, role = 'member'): Promise<void> {
    await attempt('Failed to add teamspace member', () =>
      libraryApi.addTeamspaceMember(teamspaceToken, userToken, role),
    )
    await loadMembers(teamspaceToken, true)
  }

  async function updateMember(memberToken: string, teamspaceToken: string, role: string): Promise<void> {
    await attempt('Failed to update teamspace member', () => libraryApi.updateTeamspaceMember(memberToken, role))
    await loadMembers(teamspaceToken, true)
  }

  async function removeMember(memberToken: string, teamspaceToken: string): Promise<void> {
    await attempt('Failed to remove teamspace member', () => libraryApi.removeTeamspaceMember(memberToken))
    await loadMembers(teamspaceToken, true)
  }

  async function loadTeamspaceMembers(teamspaceToken: string): Promise<void> {
    try {
      const data = await libraryApi.teamspaceMembers(teamspaceToken)
      membersByTeamspace.value = {
        ...membersByTeamspace.value,
        [teamspaceToken]: Array.isArray(data?.members) ? data.members : [],
      }
    } catch (error) {
      sessionServices().log('Teamspace members request failed', error)
    }
  }

  /** Saves a teamspace's name or icon; the caller restores its field on failure. */
  async function updateTeamspace(teamspaceToken: string, changes: { name?: string; icon_data?: IconData }) {
    const data = await attempt('Failed to update teamspace', () => libraryApi.updateTeamspace(teamspaceToken, changes))
    teamspaces.value = teamspaces.value.map((t) =>
      t.token === teamspaceToken
        ? {
            ...t,
            ...changes,
            ...data?.teamspace,
            icon_data: normalizeIconData(data?.teamspace?.icon_data ?? changes.icon_data ?? t.icon_data, 'teamspace'),
          }
        : t,
    )
  }

  function reset() {
    mySpace.value = defaultMySpace()
    sharedSpace.value = defaultSharedSpace()
    teamspaces.value = []
    membersByTeamspace.value = {}
    pages.value = {}
    loadedFor.value = undefined
    spacesInFlight = null
  }

  return {
    mySpace,
    sharedSpace,
    teamspaces,
    membersByTeamspace,
    pages,
    loadSpaces,
    loadAudioPage,
    invalidateAudioPages,
    loadTeamspaceMembers,
    updateTeamspace,
    createTeamspace,
    deleteTeamspace,
    loadMembers,
    addMember,
    updateMember,
    removeMember,
    reset,
  }
})

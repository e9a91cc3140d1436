// Every REST call of the meeting library, in one place. A call resolves with
// the reply's `data` when the service answers with code 0 and rejects with a
// LibraryCallError otherwise, so callers handle one kind of failure.
import type { ApiRequestOptions } from '../../api/client'
import { sessionServices } from '../../api/services'
import type {
  Company,
  Folder,
  FolderMapping,
  FolderScope,
  IconData,
  MeetingItem,
  Member,
  Person,
  Teamspace,
} from './model'

export class LibraryCallError extends Error {
  constructor(
    message: string,
    /** The service's code, or null when no envelope arrived. */
    readonly code: number | null,
  ) {
    super(message)
    this.name = 'LibraryCallError'
  }
}

type Method = 'GET' | 'POST'

async function call<T>(method: Method, path: string, body?: unknown, options: ApiRequestOptions = {}): Promise<T> {
  const api = sessionServices().api
  let reply
  try {
    reply = await api.request<T>(method, path, method === 'POST' ? (body ?? {}) : undefined, options)
  } catch (error) {
    throw new LibraryCallError(error instanceof Error ? error.message : String(error), null)
  }
  if (!reply || typeof reply !== 'object' || reply.code !== 0) {
    throw new LibraryCallError(reply?.msg || `code ${reply?.code}`, typeof reply?.code === 'number' ? reply.code : null)
  }
  return reply.data
}

/** The caller shows its own message for these. */
const QUIET: ApiRequestOptions = { skipGlobalErrorToast: true }

export interface Page {
  limit: number
  offset: number
}

export interface AudiosReply {
  audios?: MeetingItem[]
}

export interface SpaceListReply {
  my_space?: { key?: string; name?: string }
  shared_space?: { key?: string; name?: string; logo_url?: string | null }
  teamspaces?: Array<Omit<Teamspace, 'icon_data'> & { icon_data?: unknown }>
}

export interface MappingsReply {
  mappings?: FolderMapping[]
  has_shared_folder?: boolean
  shared_folder_scopes?: string[]
}

export interface ParticipantAudiosReply extends AudiosReply {
  total?: number
  has_more?: boolean
}

export interface ScopeQuery {
  folder_scope: FolderScope
  teamspace_token?: string
}

/** The scope members of a query; a teamspace token only for teamspace scope. */
export function scopeQuery(scope: FolderScope, teamspaceToken?: string | null): ScopeQuery {
  return scope === 'teamspace'
    ? { folder_scope: scope, teamspace_token: teamspaceToken ?? '' }
    : { folder_scope: scope }
}

export const libraryApi = {
  audios: (page: Page) => call<AudiosReply>('GET', '/api/audios', undefined, { query: { ...page } }),
  homeFeed: (page: Page) => call<AudiosReply>('GET', '/api/audio/home-feed', undefined, { query: { ...page } }),
  payed: (tokens: string[]) =>
    call<Record<string, boolean>>('GET', '/api/audio/payed', undefined, {
      query: { tokens: JSON.stringify(tokens) },
      ...QUIET,
    }),
  batchStatus: (tokens: string[]) =>
    call<{ files?: Array<{ token: string; name?: string | null; status?: number }> }>(
      'GET',
      '/api/audio/batch-status',
      undefined,
      { query: { tokens: tokens.join(',') }, ...QUIET },
    ),
  sync: (tokens: string[]) => call<{ tokens?: string[] }>('POST', '/api/audio/sync', { tokens }, QUIET),

  spaces: () => call<SpaceListReply>('GET', '/api/space/list'),
  spaceAudios: (scope: ScopeQuery, page: Page) =>
    call<AudiosReply>('GET', '/api/folder/space/audio/list', undefined, { query: { ...scope, ...page } }),
  folders: (scope: ScopeQuery) =>
    call<{ folders?: Folder[] }>('GET', '/api/folder/list', undefined, { query: { ...scope } }),
  folderAudios: (scope: ScopeQuery, folderToken: string, page: Page) =>
    call<AudiosReply>('GET', '/api/folder/audio/list', undefined, {
      query: { ...scope, folder_token: folderToken, ...page },
    }),
  mappings: (audioToken: string) =>
    call<MappingsReply>('GET', '/api/folder/audio/mapping/list', undefined, { query: { audio_token: audioToken } }),
  createFolder: (body: ScopeQuery & { name: string; icon_data: IconData }) =>
    call<{ folder?: Folder }>('POST', '/api/folder/create', body, QUIET),
  updateFolder: (folderToken: string, changes: { name?: string; icon_data?: IconData }) =>
    call<{ folder?: Folder }>('POST', '/api/folder/update', { folder_token: folderToken, ...changes }, QUIET),
  deleteFolder: (folderToken: string) =>
    call<unknown>('POST', '/api/folder/delete', { folder_token: folderToken }, QUIET),
  addToFolder: (audioToken: string, folderToken: string) =>
    call<unknown>('POST', '/api/folder/audio/add', { audio_token: audioToken, folder_token: folderToken }, QUIET),
  removeFromFolder: (audioToken: string, folderToken: string) =>
    call<unknown>('POST', '/api/folder/audio/remove', { audio_token: audioToken, folder_token: folderToken }, QUIET),
  workspaceMembers: () => call<{ members?: Member[] }>('GET', '/api/workspaces/members'),
  teamspaceMembers: (teamspaceToken: string) =>
    call<{ members?: Member[] }>('GET', '/api/teamspace/member/list', undefined, {
      query: { teamspace_token: teamspaceToken },
    }),
  updateTeamspace: (teamspaceToken: string, changes: { name?: string; icon_data?: IconData }) =>
    call<{ teamspace?: Teamspace }>(
      'POST',
      '/api/teamspace/update',
      { teamspace_token: teamspaceToken, ...changes },
      QUIET,
    ),
  createTeamspace: (name: string, iconData: IconData) =>
    call<{ teamspace?: Teamspace }>('POST', '/api/teamspace/create', { name, icon_data: iconData }, QUIET),
  deleteTeamspace: (teamspaceToken: string) =>
    call<unknown>('POST', '/api/teamspace/delete', { teamspace_token: teamspaceToken }, QUIET),
  addTeamspaceMember: (teamspaceToken: string, userToken: string, role: string) =>
    call<unknown>(
      'POST',
      '/api/teamspace/member/add',
      { teamspace_token: teamspaceToken, user_token: userToken, role },
      QUIET,
    ),
  updateTeamspaceMember: (memberToken: string, role: string) =>
    call<unknown>('POST', '/api/teamspace/member/update', { member_token: memberToken, role }, QUIET),
  removeTeamspaceMember: (memberToken: string) =>
    call<unknown>('POST', '/api/teamspace/member/remove', { member_token: memberToken }, QUIET),

  people: () => call<{ people?: Person[] }>('GET', '/api/people', undefined, QUIET),
  person: (token: string) => call<Person>('GET', `/api/people/${encodeURIComponent(token)}`, undefined, QUIET),
  companies: () => call<{ companies?: Company[] }>('GET', '/api/companies', undefined, QUIET),
  company: (token: string) => call<Company>('GET', `/api/companies/${encodeURIComponent(token)}`, undefined, QUIET),
  participantAudios: (kind: 'people' | 'companies', token: string, page: Page) =>
    call<ParticipantAudiosReply>('GET', `/api/${kind}/${encodeURIComponent(token)}/audios`, undefined, {
      query: { ...page },
      ...QUIET,
    }),
}

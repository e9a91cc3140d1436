// The workspace calls: members, invitations, the workspace's name, new
// workspaces. A call resolves with the reply's `data` on code 0 and rejects
// with a WorkspaceCallError (carrying the code) otherwise.
import { sessionServices } from '../../api/services'
import type { Workspace } from '../../api/userModel'

/** A member as the workspace's member list shows it; `token` names the membership. */
export interface WorkspaceMember {
  token?: string
  user_token?: string
  name?: string | null
  email?: string | null
  avatar?: string | null
  role?: string
}

export class WorkspaceCallError extends Error {
  constructor(
    message: string,
    /** The service's code, or null when no envelope arrived. */
    readonly code: number | null,
  ) {
    super(message)
    this.name = 'WorkspaceCallError'
  }
}

/** The workspace needs the Business plan for more members. */
export const NEEDS_BUSINESS_PLAN = 2020
/** Refusals of an invitation link with their own message: gone (used or expired), another address. */
export const INVITATION_REFUSALS = new Set([1011, 1012])

async function call<T>(method: string, path: string, body?: unknown): Promise<T> {
  let reply
  try {
    reply = await sessionServices().api.request<T>(method, path, body, { skipGlobalErrorToast: true })
  } catch (error) {
    throw new WorkspaceCallError(error instanceof Error ? error.message : String(error), null)
  }
  if (!reply || typeof reply !== 'object' || reply.code !== 0) {
    throw new WorkspaceCallError(
      reply?.msg || `code ${reply?.code}`,
      typeof reply?.code === 'number' ? reply.code : null,
    )
  }
  return reply.data
}

const memberPath = (token: string) => `/api/workspaces/members/${encodeURIComponent(token)}`

export const workspaceApi = {
  members: () => call<{ members?: WorkspaceMember[] }>('GET', '/api/workspaces/members'),
  invite: (emails: string[]) => call<unknown>('POST', '/api/workspaces/members', { email: emails, role: 'member' }),
  changeRole: (memberToken: string, role: string) => call<unknown>('PATCH', memberPath(memberToken), { role }),
  remove: (memberToken: string) => call<unknown>('DELETE', memberPath(memberToken)),
  rename: (name: string) => call<{ workspace?: Workspace }>('PATCH', '/api/workspaces/current', { name }),
  create: (name: string) => call<{ workspace?: Workspace }>('POST', '/api/workspaces', { name }),
  acceptInvitation: (token: string) =>
    call<{ workspace?: Workspace }>('POST', '/api/workspaces/invitations/accept', { token }),
}

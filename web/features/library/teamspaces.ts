// The teamspace table's order and owners, and who an owner may add.
import type { Member, Teamspace } from './model'

export const TEAMSPACE_ROLES = ['owner', 'member'] as const
export const MAX_TEAMSPACE_NAME = 64

/** The member whose role is "owner", if any. */
export function ownerOf(members: readonly Member[] | undefined): Member | null {
  return members?.find((m) => m.role === 'owner') ?? null
}

/** Teamspaces newest first. */
export function newestFirst(teamspaces: readonly Teamspace[]): Teamspace[] {
  const time = (t: Teamspace) => Date.parse(String(t.created_at ?? '')) || 0
  return [...teamspaces].sort((a, b) => time(b) - time(a))
}

/** Workspace members not yet in the teamspace, matched by user (teamspace rows have their own token). */
export function addableMembers(workspaceMembers: readonly Member[], teamspaceMembers: readonly Member[]): Member[] {
  const inside = new Set(teamspaceMembers.map((m) => m.user_token ?? m.token))
  return workspaceMembers.filter((m) => !inside.has(m.user_token ?? m.token))
}

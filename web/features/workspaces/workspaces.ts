// What the workspace pages decide without the page: the member gate and the
// name field.
import { normalizeRegion } from '../../app/utils/region'
import type { UserRecord } from '../../api/userModel'

export const WORKSPACE_ROLES = ['owner', 'admin', 'member'] as const
export const MAX_NAME_LENGTH = 64
/** The service's code for a change that would leave the workspace without an owner. */
const LAST_OWNER = 1009

/** In region "us" only an active or trialing Business plan adds members; elsewhere anyone may. */
export function mayAddMembers(region: unknown, user: UserRecord | null): boolean {
  if (normalizeRegion(region) !== 'us') return true
  const subscription = user?.subscription
  return (
    subscription?.plan_name === 'business' && (subscription.status === 'active' || subscription.status === 'trialing')
  )
}

export type NameDecision = { kind: 'unchanged' } | { kind: 'required' } | { kind: 'save'; name: string }

/** What leaving the workspace name field does with what was typed. */
export function decideName(saved: string, typed: string): NameDecision {
  const name = typed.trim()
  if (name === saved) return { kind: 'unchanged' }
  if (name === '') return { kind: 'required' }
  return { kind: 'save', name: name.slice(0, MAX_NAME_LENGTH) }
}

/** Where leaving the current workspace goes: another of the user's workspaces; none when it is the only one. */
export function workspaceAfterLeaving(workspaces: readonly { token: string }[], current: string | null): string | null {
  return workspaces.find((w) => w.token !== current)?.token ?? null
}

/** The message key of a refused leave: the last owner stays, anything else failed. */
export function leaveFailureKey(code: number | null): string {
  return code === LAST_OWNER ? 'workspaces.leave.lastOwner' : 'workspaces.leave.failed'
}

// The user record of the service and what the front end derives from it.

export interface Workspace {
  token: string
  name: string
  role: string
  logo_url?: string | null
  member_count?: number | null
}

export interface Subscription {
  status?: string | null
  plan_name?: string | null
  interval?: string | null
  quantity?: number | null
  period_start?: number | null
  /** Epoch seconds. */
  period_end?: number | null
  trial_days?: number | null
  source?: string | null
  default_payment_method?: unknown
}

export interface SubscriptionQuota {
  upload_quota?: number | null
  upload_used?: number | null
  realtime_sessions_used_this_month?: number | null
  realtime_monthly_session_limit?: number | null
}

export interface GrantBalance {
  grant_seconds?: number | null
  used_seconds?: number | null
}

export interface Models {
  standard: unknown
  thinking: unknown
  default_model: string
}

export interface UserRecord {
  token: string
  email?: string | null
  name?: string | null
  language?: string | null
  subscription?: Subscription | null
  subscription_quota?: SubscriptionQuota | null
  grant_balance?: GrantBalance | null
  models?: Models | null
  workspaces?: Workspace[] | null
  current_workspace?: Workspace | null
  is_new_user?: boolean
}

export const DEFAULT_MODELS: Readonly<Models> = Object.freeze({ standard: '', thinking: '', default_model: 'instant' })

const MANAGER_ROLES = new Set(['owner', 'admin'])

export function hasActiveOrTrialingPlan(user: UserRecord | null): boolean {
  const status = user?.subscription?.status
  return status === 'active' || status === 'trialing'
}

export function hasPaidSubscription(user: UserRecord | null): boolean {
  const subscription = user?.subscription
  return Boolean(subscription) && subscription!.plan_name !== 'free'
}

export function activePlanName(user: UserRecord | null): string | null {
  return hasActiveOrTrialingPlan(user) ? (user!.subscription!.plan_name ?? null) : null
}

export function findCurrentWorkspace(
  user: UserRecord | null,
  workspaces: readonly Workspace[],
  currentToken: string | null,
): Workspace | null {
  if (currentToken) {
    const listed = workspaces.find((w) => w.token === currentToken)
    if (listed) return listed
  }
  return user?.current_workspace ?? null
}

export function canManage(role: string | null | undefined): boolean {
  return Boolean(role) && MANAGER_ROLES.has(role!)
}

/**
 * The workspace a fresh profile load settles on: the stored choice while it is
 * still one of the user's workspaces, else the service's current one, else the
 * first listed, else none.
 */
export function chooseWorkspaceToken(
  stored: string | null,
  workspaces: readonly Workspace[],
  current: Workspace | null | undefined,
): string | null {
  if (stored && workspaces.some((w) => w.token === stored)) return stored
  if (current?.token) return current.token
  return workspaces[0]?.token ?? null
}

/** The record as kept: `is_new_user` false and `current_workspace` pointing at the chosen one. */
export function settleUserRecord(record: UserRecord, chosen: string | null): UserRecord {
  const workspaces = record.workspaces ?? []
  let current = record.current_workspace ?? null
  if (chosen && current?.token !== chosen) current = workspaces.find((w) => w.token === chosen) ?? current
  return { ...record, is_new_user: false, current_workspace: current }
}

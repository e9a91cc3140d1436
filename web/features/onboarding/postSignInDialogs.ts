// The dialogs offered after a profile load: a welcome to the Business trial
// of a new workspace, then an invitation to bring the team along. Each is
// shown at most once per workspace; the rules are kept here, free of the
// framework, and the plugin wires them to the overlays.
import { normalizeRegion } from '../../app/utils/region'
import { readItem, writeItem, type KeyValueStore } from '../../api/storage'
import { canManage, type Subscription, type UserRecord } from '../../api/userModel'

export type PostSignInDialog = 'businessTrial' | 'teamInviteTrial'

/** "closed" by the user (remembered as seen), or "skipped" by sign-out or unmount. */
export type DialogOutcome = 'closed' | 'skipped'

export const DIALOG_ORDER: readonly PostSignInDialog[] = ['businessTrial', 'teamInviteTrial']

const SEEN_PREFIX: Record<PostSignInDialog, string> = {
  businessTrial: 'modal-seen:business-trial:',
  teamInviteTrial: 'modal-seen:team-invite-trial:',
}

export function seenKey(dialog: PostSignInDialog, workspaceToken: string): string {
  return `${SEEN_PREFIX[dialog]}${workspaceToken}`
}

export function isSeen(dialog: PostSignInDialog, workspaceToken: string, store?: KeyValueStore): boolean {
  return readItem(seenKey(dialog, workspaceToken), store) === '1'
}

export function markSeen(dialog: PostSignInDialog, workspaceToken: string, store?: KeyValueStore): void {
  writeItem(seenKey(dialog, workspaceToken), '1', store)
}

// The payment pages and the sign-in hand-off must not be covered by a dialog.
// "/checkout/return" is the same page as "/checkout/result" under its other name.
const QUIET_PATHS = new Set([
  '/desktop-authorize',
  '/checkout',
  '/checkout/cancel',
  '/checkout/result',
  '/checkout/return',
])

/** Whether a path (with or without a locale prefix or a trailing "/") keeps the dialogs away. */
export function isQuietPath(path: string, localeCodes: readonly string[]): boolean {
  let bare = path.split(/[?#]/)[0] || '/'
  const first = bare.split('/')[1]
  if (first && localeCodes.includes(first)) bare = bare.slice(first.length + 1) || '/'
  if (bare.length > 1) bare = bare.replace(/\/+$/, '') || '/'
  return QUIET_PATHS.has(bare)
}

export interface EligibilityInput {
  region: unknown
  user: UserRecord | null
  /** Token of the current workspace; the dialogs are remembered per workspace. */
  workspaceToken: string | null
  /** Role of the caller in the current workspace. */
  role: string | null
  nowSeconds: number
  seen: (dialog: PostSignInDialog, workspaceToken: string) => boolean
}

/** The Business trial a new workspace starts with, still running. */
export function isNewWorkspaceTrial(subscription: Subscription | null | undefined, nowSeconds: number): boolean {
  if (!subscription) return false
  const end = Number(subscription.period_end)
  return (
    subscription.source === 'new_workspace_trial' &&
    subscription.status === 'trialing' &&
    subscription.plan_name === 'business' &&
    subscription.period_end !== null &&
    Number.isFinite(end) &&
    end > nowSeconds
  )
}

export function isEligible(dialog: PostSignInDialog, input: EligibilityInput): boolean {
  if (normalizeRegion(input.region) !== 'us' || !input.user || !input.workspaceToken) return false
  if (!isNewWorkspaceTrial(input.user.subscription, input.nowSeconds)) return false
  if (input.seen(dialog, input.workspaceToken)) return false
  if (dialog === 'teamInviteTrial' && !canManage(input.role)) return false
  return true
}

export interface TrialLength {
  days: number
  /** Message key for "{days} day" or "{days} days". */
  unit: 'day' | 'days'
}

/** The trial's length: `trial_days`, else the period rounded up to whole days (at least one). */
export function trialLength(subscription: Subscription | null | undefined): TrialLength {
  const given = Number(subscription?.trial_days)
  let days: number
  if (subscription?.trial_days != null && Number.isFinite(given) && given > 0) {
    days = Math.round(given)
  } else {
    const span = Number(subscription?.period_end) - Number(subscription?.period_start)
    const counted = Math.ceil(span / 86400)
    days = Number.isFinite(counted) ? Math.max(1, counted) : 1
  }
  return { days, unit: days === 1 ? 'day' : 'days' }
}

export interface DialogSequenceSteps {
  /** The path on screen when the sequence starts. */
  currentPath(): string
  localeCodes: readonly string[]
  /** Read afresh before each dialog: a sign-out or a workspace switch in between counts. */
  eligibility(): Omit<EligibilityInput, 'seen'>
  seen(dialog: PostSignInDialog, workspaceToken: string): boolean
  markSeen(dialog: PostSignInDialog, workspaceToken: string): void
  show(dialog: PostSignInDialog, workspaceToken: string): Promise<DialogOutcome>
}

/** One pass over the dialogs; returns what became of each one offered. */
export async function runDialogSequence(
  steps: DialogSequenceSteps,
): Promise<Partial<Record<PostSignInDialog, DialogOutcome>>> {
  const outcomes: Partial<Record<PostSignInDialog, DialogOutcome>> = {}
  if (isQuietPath(steps.currentPath(), steps.localeCodes)) return outcomes
  for (const dialog of DIALOG_ORDER) {
    const input = { ...steps.eligibility(), seen: steps.seen }
    if (!isEligible(dialog, input)) continue
    // The workspace the dialog was offered for is the one it is remembered for.
    const workspace = input.workspaceToken!
    const outcome = await steps.show(dialog, workspace)
    outcomes[dialog] = outcome
    if (outcome === 'closed') steps.markSeen(dialog, workspace)
  }
  return outcomes
}

/** Runs one sequence at a time; a request while one runs joins it. */
export function singleFlight<T>(run: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | null = null
  return () => {
    if (running) return running
    const current = (async () => run())().finally(() => {
      if (running === current) running = null
    })
    running = current
    return current
  }
}

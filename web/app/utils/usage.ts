// The usage and trial cards of the dashboard sidebar.
import type { GrantBalance, Subscription, SubscriptionQuota } from '../../api/userModel'

export interface UsageLine {
  /** Message key and its values. */
  message: string
  values: Record<string, string | number>
  percent: number
}

/** min(100, round(used / total × 100)); 0 when the total is not positive. */
export function usagePercent(used: unknown, total: unknown): number {
  const u = Number(used) || 0
  const t = Number(total) || 0
  if (!(t > 0)) return 0
  return Math.max(0, Math.min(100, Math.round((u / t) * 100)))
}

/** "mm:ss", or "hh:mm:ss" from one hour on. */
export function formatDuration(totalSeconds: unknown): string {
  const seconds = Math.max(0, Math.floor(Number(totalSeconds) || 0))
  const two = (n: number) => String(n).padStart(2, '0')
  const h = Math.floor(seconds / 3600)
  const m = Math.floor((seconds % 3600) / 60)
  const s = seconds % 60
  return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`
}

export function usageLines(quota: SubscriptionQuota | null, grant: GrantBalance | null): UsageLine[] {
  const lines: UsageLine[] = []
  const uploadQuota = quota?.upload_quota
  if (uploadQuota !== undefined && uploadQuota !== null) {
    const used = quota?.upload_used ?? 0
    lines.push({
      message: 'layout.usage.transcriptions',
      values: { used, total: uploadQuota },
      percent: usagePercent(used, uploadQuota),
    })
  } else {
    const used = grant?.used_seconds ?? 0
    const total = grant?.grant_seconds ?? 0
    lines.push({
      message: 'layout.usage.transcriptionTime',
      values: { used: formatDuration(used), total: formatDuration(total) },
      percent: usagePercent(used, total),
    })
  }
  const limit = quota?.realtime_monthly_session_limit
  if (typeof limit === 'number' && limit > 0) {
    const used = quota?.realtime_sessions_used_this_month ?? 0
    lines.push({ message: 'layout.usage.realtime', values: { used, limit }, percent: usagePercent(used, limit) })
  }
  return lines
}

export interface TrialInfo {
  plan: string
  days: number
}

/** The trial card: a trial without a payment method whose end is still ahead. */
export function trialInfo(subscription: Subscription | null, nowSeconds: number): TrialInfo | null {
  if (subscription?.status !== 'trialing' || subscription.default_payment_method) return null
  const end = Number(subscription.period_end)
  if (!Number.isFinite(end) || end <= nowSeconds) return null
  return { plan: subscription.plan_name || 'business', days: Math.max(1, Math.ceil((end - nowSeconds) / 86400)) }
}

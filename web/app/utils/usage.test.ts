import { describe, expect, it } from 'vitest'
import { formatDuration, trialInfo, usageLines, usagePercent } from './usage'

describe('usage card', () => {
  it.each([
    [3, 10, 30],
    [15, 10, 100],
    [1, 3, 33],
    [2, 3, 67],
    [5, 0, 0],
    [5, -1, 0],
    [null, 10, 0],
  ])('%s of %s is %s percent', (used, total, want) => {
    expect(usagePercent(used, total)).toBe(want)
  })

  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [61, '01:01'],
    [3599, '59:59'],
    [3600, '01:00:00'],
    [36061, '10:01:01'],
    [-5, '00:00'],
  ])('%s seconds read %s', (seconds, want) => {
    expect(formatDuration(seconds)).toBe(want)
  })

  it('counts uploads when there is an upload quota, else transcription time, plus realtime sessions', () => {
    expect(
      usageLines(
        { upload_quota: 10, upload_used: 4, realtime_monthly_session_limit: 5, realtime_sessions_used_this_month: 6 },
        null,
      ),
    ).toEqual([
      { message: 'layout.usage.transcriptions', values: { used: 4, total: 10 }, percent: 40 },
      { message: 'layout.usage.realtime', values: { used: 6, limit: 5 }, percent: 100 },
    ])
    expect(
      usageLines({ upload_quota: null, realtime_monthly_session_limit: 0 }, { grant_seconds: 3600, used_seconds: 900 }),
    ).toEqual([
      { message: 'layout.usage.transcriptionTime', values: { used: '15:00', total: '01:00:00' }, percent: 25 },
    ])
    expect(usageLines({ upload_quota: 0, upload_used: 0 }, null)[0]!.percent).toBe(0)
  })
})

describe('trial card', () => {
  const now = 1_800_000_000
  it.each([
    [
      'shows the days left, rounded up',
      { status: 'trialing', plan_name: 'pro', period_end: now + 86400 * 2 + 1 },
      { plan: 'pro', days: 3 },
    ],
    [
      'shows at least one day',
      { status: 'trialing', plan_name: 'pro', period_end: now + 10 },
      { plan: 'pro', days: 1 },
    ],
    [
      'names business when the plan is missing',
      { status: 'trialing', period_end: now + 86400 },
      { plan: 'business', days: 1 },
    ],
    ['hides an ended trial', { status: 'trialing', period_end: now }, null],
    [
      'hides a trial with a payment method',
      { status: 'trialing', period_end: now + 86400, default_payment_method: 'pm_1' },
      null,
    ],
    ['hides an active plan', { status: 'active', period_end: now + 86400 }, null],
  ])('%s', (_name, subscription, want) => {
    expect(trialInfo(subscription, now)).toEqual(want)
  })
  it('hides without a subscription', () => {
    expect(trialInfo(null, now)).toBeNull()
  })
})

import { describe, expect, it, vi } from 'vitest'
import {
  isEligible,
  isQuietPath,
  isSeen,
  markSeen,
  runDialogSequence,
  seenKey,
  singleFlight,
  trialLength,
  type DialogOutcome,
  type DialogSequenceSteps,
  type EligibilityInput,
  type PostSignInDialog,
} from './postSignInDialogs'
import { MemoryStore } from '../../api/testing'
import type { Subscription, UserRecord } from '../../api/userModel'

const NOW = 1_800_000_000
const LOCALES = ['en', 'de', 'fr', 'es', 'it']

function trial(over: Partial<Subscription> = {}): Subscription {
  return {
    source: 'new_workspace_trial',
    status: 'trialing',
    plan_name: 'business',
    period_start: NOW - 86400,
    period_end: NOW + 13 * 86400,
    trial_days: 14,
    ...over,
  }
}

function input(over: Partial<EligibilityInput> & { subscription?: Subscription | null } = {}): EligibilityInput {
  const { subscription = trial(), ...rest } = over
  const user: UserRecord = { token: 'u1', subscription }
  return {
    region: 'us',
    user,
    workspaceToken: 'ws1',
    role: 'owner',
    nowSeconds: NOW,
    seen: () => false,
    ...rest,
  }
}

describe('eligibility', () => {
  it.each<[string, Partial<EligibilityInput> & { subscription?: Subscription | null }, boolean, boolean]>([
    ['a running new-workspace trial, owner', {}, true, true],
    ['admin may invite', { role: 'admin' }, true, true],
    ['member sees the trial but is not asked to invite', { role: 'member' }, true, false],
    ['no role', { role: null }, true, false],
    ['region cn', { region: 'cn' }, false, false],
    ['any other region counts as cn', { region: 'eu' }, false, false],
    ['no user', { user: null }, false, false],
    ['no workspace to remember it for', { workspaceToken: null }, false, false],
    ['no subscription', { subscription: null }, false, false],
    ['trial from another source', { subscription: trial({ source: 'checkout' }) }, false, false],
    ['active, not trialing', { subscription: trial({ status: 'active' }) }, false, false],
    ['pro trial', { subscription: trial({ plan_name: 'pro' }) }, false, false],
    ['period ends now', { subscription: trial({ period_end: NOW }) }, false, false],
    ['period ended', { subscription: trial({ period_end: NOW - 1 }) }, false, false],
    ['no period end', { subscription: trial({ period_end: null }) }, false, false],
    ['period end as text still counts', { subscription: trial({ period_end: String(NOW + 60) as never }) }, true, true],
  ])('%s', (_, over, business, team) => {
    expect([isEligible('businessTrial', input(over)), isEligible('teamInviteTrial', input(over))]).toEqual([
      business,
      team,
    ])
  })

  it('remembers each dialog per workspace under its own key', () => {
    const store = new MemoryStore()
    const seen = (dialog: PostSignInDialog, ws: string) => isSeen(dialog, ws, store)
    markSeen('businessTrial', 'ws1', store)
    expect(store.getItem('modal-seen:business-trial:ws1')).toBe('1')
    expect(isEligible('businessTrial', input({ seen }))).toBe(false)
    expect(isEligible('teamInviteTrial', input({ seen }))).toBe(true)
    expect(isEligible('businessTrial', input({ seen, workspaceToken: 'ws2' }))).toBe(true)
    markSeen('teamInviteTrial', 'ws1', store)
    expect(store.getItem('modal-seen:team-invite-trial:ws1')).toBe('1')
    expect(isEligible('teamInviteTrial', input({ seen }))).toBe(false)
    // Only "1" marks a dialog as seen.
    store.setItem(seenKey('businessTrial', 'ws3'), 'true')
    expect(isEligible('businessTrial', input({ seen, workspaceToken: 'ws3' }))).toBe(true)
  })
})

describe('trial length', () => {
  it.each<[string, Partial<Subscription>, number, 'day' | 'days']>([
    ['trial_days given', { trial_days: 14 }, 14, 'days'],
    ['one trial day', { trial_days: 1 }, 1, 'day'],
    ['no trial_days: period rounded up', { trial_days: null, period_start: 0, period_end: 7 * 86400 + 1 }, 8, 'days'],
    ['exact days', { trial_days: undefined, period_start: 100, period_end: 100 + 3 * 86400 }, 3, 'days'],
    ['zero trial_days falls back', { trial_days: 0, period_start: 0, period_end: 2 * 86400 }, 2, 'days'],
    ['period under a day is one day', { trial_days: null, period_start: 0, period_end: 3600 }, 1, 'day'],
    ['empty period is still one day', { trial_days: null, period_start: 50, period_end: 50 }, 1, 'day'],
    ['no period at all is one day', { trial_days: null, period_start: null, period_end: null }, 1, 'day'],
  ])('%s', (_, over, days, unit) => {
    expect(trialLength(trial(over))).toEqual({ days, unit })
  })
})

describe('quiet paths', () => {
  it.each([
    ['/desktop-authorize', true],
    ['/desktop-authorize/', true],
    ['/checkout', true],
    ['/checkout/', true],
    ['/checkout/cancel', true],
    ['/checkout/result/', true],
    ['/checkout/return', true],
    ['/de/checkout/result', true],
    ['/it/desktop-authorize/', true],
    ['/checkout/result?session=1', true],
    ['/home', false],
    ['/', false],
    ['/checkout/other', false],
    ['/checkouts', false],
    ['/settings/preference', false],
    ['/nl/checkout', false],
  ])('%s → %s', (path, quiet) => {
    expect(isQuietPath(path, LOCALES)).toBe(quiet)
  })
})

function steps(over: Partial<DialogSequenceSteps> = {}) {
  const store = new MemoryStore()
  const shown: PostSignInDialog[] = []
  const outcomes: DialogOutcome[] = []
  const base: DialogSequenceSteps = {
    currentPath: () => '/home',
    localeCodes: LOCALES,
    eligibility: () => {
      const { seen: _seen, ...rest } = input()
      return rest
    },
    seen: (dialog, ws) => isSeen(dialog, ws, store),
    markSeen: (dialog, ws) => markSeen(dialog, ws, store),
    show: async (dialog) => {
      shown.push(dialog)
      return outcomes.shift() ?? 'closed'
    },
    ...over,
  }
  return { store, shown, outcomes, steps: base }
}

describe('dialog sequence', () => {
  it('offers the trial, then the invitation, and remembers the closed ones', async () => {
    const s = steps()
    s.outcomes.push('closed', 'closed')
    await expect(runDialogSequence(s.steps)).resolves.toEqual({ businessTrial: 'closed', teamInviteTrial: 'closed' })
    expect(s.shown).toEqual(['businessTrial', 'teamInviteTrial'])
    expect([...s.store.data.keys()]).toEqual(['modal-seen:business-trial:ws1', 'modal-seen:team-invite-trial:ws1'])
    // A later load finds both seen.
    s.shown.length = 0
    await expect(runDialogSequence(s.steps)).resolves.toEqual({})
    expect(s.shown).toEqual([])
  })

  it('a skipped dialog is not remembered and comes back next time', async () => {
    const s = steps()
    s.outcomes.push('skipped', 'closed')
    await runDialogSequence(s.steps)
    expect(isSeen('businessTrial', 'ws1', s.store)).toBe(false)
    expect(isSeen('teamInviteTrial', 'ws1', s.store)).toBe(true)
    s.shown.length = 0
    await runDialogSequence(s.steps)
    expect(s.shown).toEqual(['businessTrial'])
  })

  it('reads the user afresh before the second dialog: a sign-out during the first ends it', async () => {
    let user: UserRecord | null = { token: 'u1', subscription: trial() }
    const s = steps({
      eligibility: () => ({ region: 'us', user, workspaceToken: 'ws1', role: 'owner', nowSeconds: NOW }),
    })
    s.steps.show = async (dialog) => {
      s.shown.push(dialog)
      user = null
      return 'skipped'
    }
    await expect(runDialogSequence(s.steps)).resolves.toEqual({ businessTrial: 'skipped' })
    expect(s.shown).toEqual(['businessTrial'])
  })

  it.each(['/checkout', '/checkout/result/', '/desktop-authorize', '/fr/checkout/cancel'])(
    'shows nothing on %s',
    async (path) => {
      const s = steps({ currentPath: () => path })
      await expect(runDialogSequence(s.steps)).resolves.toEqual({})
      expect(s.shown).toEqual([])
    },
  )

  it('remembers the workspace the dialog was shown for, even after a switch', async () => {
    let workspace = 'ws1'
    const s = steps({
      eligibility: () => ({
        region: 'us',
        user: { token: 'u1', subscription: trial() },
        workspaceToken: workspace,
        role: 'member',
        nowSeconds: NOW,
      }),
    })
    s.steps.show = async () => {
      workspace = 'ws2'
      return 'closed'
    }
    await runDialogSequence(s.steps)
    expect([...s.store.data.keys()]).toEqual(['modal-seen:business-trial:ws1'])
  })
})

describe('single flight', () => {
  it('a request while a sequence runs joins it; the next request starts a new one', async () => {
    let release!: () => void
    const run = vi.fn(() => new Promise<string>((resolve) => (release = () => resolve(`run ${run.mock.calls.length}`))))
    const request = singleFlight(run)
    const first = request()
    const second = request()
    expect(second).toBe(first)
    expect(run).toHaveBeenCalledTimes(1)
    release()
    await expect(second).resolves.toBe('run 1')
    const third = request()
    expect(third).not.toBe(first)
    expect(run).toHaveBeenCalledTimes(2)
    release()
    await expect(third).resolves.toBe('run 2')
  })

  it('a failed run does not block the next request', async () => {
    const run = vi.fn().mockRejectedValueOnce(new Error('overlay gone')).mockResolvedValueOnce('ok')
    const request = singleFlight(run)
    await expect(request()).rejects.toThrow('overlay gone')
    await expect(request()).resolves.toBe('ok')
  })
})

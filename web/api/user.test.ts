import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient, ApiReply } from './client'
import { sessionHooks } from './hooks'
import { provideSessionServices } from './services'
import { MemoryStore } from './testing'
import { useUserStore } from './user'
import type { UserRecord, Workspace } from './userModel'

const ws = (token: string, role = 'member'): Workspace => ({ token, name: `W ${token}`, role, member_count: 2 })

function record(over: Partial<UserRecord> = {}): UserRecord {
  return {
    token: 'u1',
    email: 'ann@example.test',
    name: 'Ann',
    language: 'en',
    workspaces: [ws('a', 'owner'), ws('b', 'member')],
    current_workspace: ws('a', 'owner'),
    ...over,
  }
}

function harness() {
  const store = new MemoryStore()
  const calls: string[] = []
  let reply: () => Promise<ApiReply<unknown>> = async () => ({ code: 0, msg: '', data: record() })
  const api = {
    post: vi.fn(async (path: string) => {
      calls.push(path)
      return reply()
    }),
    useToken: vi.fn(),
  } as unknown as ApiClient
  const analytics = { track: vi.fn(), identify: vi.fn(), clear: vi.fn() }
  const openLogin = vi.fn()
  const log = vi.fn()
  provideSessionServices({ api, analytics, openLogin, store: () => store, log })
  setActivePinia(createPinia())
  return {
    store,
    calls,
    api,
    analytics,
    openLogin,
    log,
    setReply(next: () => Promise<ApiReply<unknown>>) {
      reply = next
    },
  }
}

describe('user container', () => {
  beforeEach(() => {
    vi.restoreAllMocks()
  })

  it('derives nothing but defaults without a user', () => {
    harness()
    const u = useUserStore()
    expect({
      subscription: u.subscription,
      quota: u.subscriptionQuota,
      models: u.models,
      grant: u.grantBalance,
      activeOrTrialing: u.hasActiveOrTrialingPlan,
      paid: u.hasPaidSubscription,
      plan: u.activePlanName,
      workspace: u.currentWorkspace,
      role: u.currentMemberRole,
      manage: u.canManageCurrentWorkspace,
    }).toEqual({
      subscription: null,
      quota: null,
      models: { standard: '', thinking: '', default_model: 'instant' },
      grant: null,
      activeOrTrialing: false,
      paid: false,
      plan: null,
      workspace: null,
      role: null,
      manage: false,
    })
  })

  it.each([
    ['active pro', { status: 'active', plan_name: 'pro' }, true, true, 'pro'],
    ['trialing business', { status: 'trialing', plan_name: 'business' }, true, true, 'business'],
    ['cancelled pro', { status: 'canceled', plan_name: 'pro' }, false, true, null],
    ['free', { status: 'active', plan_name: 'free' }, true, false, 'free'],
  ])('derives the plan of a %s subscription', async (_name, subscription, activeOrTrialing, paid, plan) => {
    const h = harness()
    h.store.setItem('jwt-token', 't')
    h.setReply(async () => ({ code: 0, msg: '', data: record({ subscription }) }))
    const u = useUserStore()
    await u.initUser()
    expect([u.hasActiveOrTrialingPlan, u.hasPaidSubscription, u.activePlanName]).toEqual([activeOrTrialing, paid, plan])
  })

  it.each([
    ['keeps a stored workspace that is still listed', 'b', record(), 'b', 'member', false],
    ['falls back to the current workspace', 'gone', record(), 'a', 'owner', true],
    ['falls back to the first listed one', 'gone', record({ current_workspace: null }), 'a', 'owner', true],
    ['ends with none', null, record({ workspaces: [], current_workspace: null }), null, null, false],
  ])('%s', async (_name, stored, data, want, role, manage) => {
    const h = harness()
    h.store.setItem('jwt-token', 't')
    if (stored) h.store.setItem('current-workspace-token', stored)
    const changes: Array<[string | null, string | null]> = []
    const off = sessionHooks.workspaceChanged.add((token, previous) => changes.push([token, previous]))
    h.setReply(async () => ({ code: 0, msg: '', data }))
    const u = useUserStore()
    await u.initUser()
    off()
    expect(u.currentWorkspaceToken).toBe(want)
    expect(h.store.getItem('current-workspace-token')).toBe(want)
    expect(u.currentMemberRole).toBe(role)
    expect(u.canManageCurrentWorkspace).toBe(manage)
    expect(u.user?.is_new_user).toBe(false)
    expect(u.user?.current_workspace?.token ?? null).toBe(want)
    // The space and folder lists are reset exactly when the workspace changed.
    expect(changes).toEqual(stored && stored !== want ? [[want, stored]] : [])
    expect(h.analytics.identify).toHaveBeenCalledWith(u.user)
  })

  it('returns null without a token and never calls the service', async () => {
    const h = harness()
    expect(await useUserStore().initUser()).toBeNull()
    expect(h.calls).toEqual([])
  })

  it('shares one load among non-forced callers and starts a new one when forced', async () => {
    const h = harness()
    h.store.setItem('jwt-token', 't')
    let release!: () => void
    h.setReply(
      () =>
        new Promise((resolve) => {
          release = () => resolve({ code: 0, msg: '', data: record() })
        }),
    )
    const u = useUserStore()
    const first = u.initUser(false)
    const second = u.initUser(false)
    await Promise.resolve()
    expect(h.calls).toHaveLength(1)
    release()
    expect(await first).toBe(await second)
    const forcedA = u.initUser(true)
    await Promise.resolve()
    const releaseA = release
    const forcedB = u.initUser(true)
    await Promise.resolve()
    expect(h.calls).toHaveLength(3)
    release()
    releaseA()
    await Promise.all([forcedA, forcedB])
    // After a load ends a non-forced caller starts a fresh one.
    h.setReply(async () => ({ code: 0, msg: '', data: record({ name: 'Bea' }) }))
    expect((await u.initUser(false))?.name).toBe('Bea')
  })

  it.each([
    ['a non-zero code', async () => ({ code: 1, msg: 'no', data: null }), 'Auth failed'],
    ['a failed request', () => Promise.reject(new Error('http status: 401')), 'Auth failed'],
    ['an empty payload', async () => ({ code: 0, msg: '', data: null }), 'Auth failed'],
  ])('keeps what it had after %s', async (_name, reply, logged) => {
    const h = harness()
    h.store.setItem('jwt-token', 't')
    const u = useUserStore()
    await u.initUser()
    const before = u.user
    h.setReply(reply as () => Promise<ApiReply<unknown>>)
    expect(await u.initUser()).toBeNull()
    expect(u.user).toBe(before)
    expect(h.log).toHaveBeenCalledWith(logged)
    expect(h.store.getItem('jwt-token')).toBe('t')
  })

  it('switches the workspace, resets the lists and reloads the user', async () => {
    const h = harness()
    h.store.setItem('jwt-token', 't')
    const u = useUserStore()
    await u.initUser()
    const reset = vi.fn()
    const off = sessionHooks.workspaceChanged.add(reset)
    await u.setCurrentWorkspaceToken('b')
    off()
    expect(reset).toHaveBeenCalledTimes(1)
    expect(h.calls).toHaveLength(2)
    expect(u.currentWorkspace?.token).toBe('b')
    expect(u.canManageCurrentWorkspace).toBe(false)
  })

  it('signs out locally: keys removed, profile cleared, sign-in page opened', async () => {
    const h = harness()
    h.store.setItem('jwt-token', 't')
    const u = useUserStore()
    await u.initUser()
    for (const key of ['uploader_pending_files', 'uploader_pending_files:ws', 'uploader_pending_files:x:y'])
      h.store.setItem(key, '[]')
    h.store.setItem('uploader_pending_filesX', 'keep')
    h.store.setItem('audio_preferred_language', 'de')
    const callsBefore = h.calls.length
    u.logout()
    expect([...h.store.data.keys()].sort()).toEqual(['audio_preferred_language', 'uploader_pending_filesX'])
    expect(h.analytics.track).toHaveBeenCalledWith('logout', { had_user: true })
    expect(h.analytics.clear).toHaveBeenCalled()
    expect(h.api.useToken).toHaveBeenLastCalledWith(null)
    expect([u.user, u.workspaces, u.currentWorkspaceToken]).toEqual([null, [], null])
    expect(h.openLogin).toHaveBeenCalledTimes(1)
    expect(h.calls.length).toBe(callsBefore)
  })

  it('reports had_user false when nothing was signed in', () => {
    const h = harness()
    useUserStore().logout()
    expect(h.analytics.track).toHaveBeenCalledWith('logout', { had_user: false })
  })
})

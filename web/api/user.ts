// The `user` container: the signed-in user, their workspaces, the current
// workspace and what follows from the subscription.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { isOk, type ApiReply } from './client'
import { sessionHooks } from './hooks'
import { sessionServices } from './services'
import { readItem, STORAGE_KEYS, storedKeys, writeItem } from './storage'
import {
  activePlanName as planOf,
  canManage,
  chooseWorkspaceToken,
  DEFAULT_MODELS,
  findCurrentWorkspace,
  hasActiveOrTrialingPlan as activeOrTrialing,
  hasPaidSubscription as paid,
  settleUserRecord,
  type UserRecord,
  type Workspace,
} from './userModel'

export const useUserStore = defineStore('user', () => {
  const user = shallowRef<UserRecord | null>(null)
  const workspaces = ref<Workspace[]>([])
  const currentWorkspaceToken = ref<string | null>(
    readItem(STORAGE_KEYS.currentWorkspaceToken, sessionServices().store()),
  )

  const subscription = computed(() => user.value?.subscription ?? null)
  const subscriptionQuota = computed(() => user.value?.subscription_quota ?? null)
  const models = computed(() => user.value?.models ?? { ...DEFAULT_MODELS })
  const grantBalance = computed(() => user.value?.grant_balance ?? null)
  const hasActiveOrTrialingPlan = computed(() => activeOrTrialing(user.value))
  const hasPaidSubscription = computed(() => paid(user.value))
  const activePlanName = computed(() => planOf(user.value))
  const currentWorkspace = computed(() =>
    findCurrentWorkspace(user.value, workspaces.value, currentWorkspaceToken.value),
  )
  const currentMemberRole = computed(() => currentWorkspace.value?.role ?? null)
  const canManageCurrentWorkspace = computed(() => canManage(currentMemberRole.value))

  /** True while a profile load runs, so pages can wait instead of showing the signed-out state. */
  const loading = ref(false)
  // One profile load shared by non-forced callers.
  let inflight: Promise<UserRecord | null> | null = null

  function getJwtToken(): string | null {
    return readItem(STORAGE_KEYS.jwtToken, sessionServices().store())
  }

  function auth(token: string | null) {
    sessionServices().api.useToken(token)
  }

  function setCurrentWorkspaceToken(token: string | null, reload = true): Promise<unknown> | undefined {
    const services = sessionServices()
    const previous = currentWorkspaceToken.value
    writeItem(STORAGE_KEYS.currentWorkspaceToken, token, services.store())
    currentWorkspaceToken.value = token
    if (token !== previous) {
      sessionHooks.workspaceChanged.run(token, previous).catch((e) => services.log('Workspace change failed', e))
    }
    return reload ? initUser(true) : undefined
  }

  async function load(): Promise<UserRecord | null> {
    const services = sessionServices()
    try {
      let reply: ApiReply<UserRecord> | null = null
      try {
        reply = await services.api.post<UserRecord>('/api/auth/me')
      } catch {
        // The client already showed its toast; an answer other than 200 is a failed load.
        reply = null
      }
      if (!isOk(reply) || !reply.data || typeof reply.data !== 'object') {
        services.log('Auth failed')
        return null
      }
      const record = reply.data
      const list = Array.isArray(record.workspaces) ? record.workspaces : []
      const chosen = chooseWorkspaceToken(
        readItem(STORAGE_KEYS.currentWorkspaceToken, services.store()),
        list,
        record.current_workspace,
      )
      const settled = settleUserRecord(record, chosen)
      user.value = settled
      workspaces.value = list
      setCurrentWorkspaceToken(chosen, false)
      services.analytics.identify(settled)
      sessionHooks.userLoaded.run(settled).catch((e) => services.log('Login modal sequence failed', e))
      return user.value
    } catch (error) {
      services.log('Auth request failed', error)
      return null
    }
  }

  /** Loads the signed-in user; without a stored token there is nothing to load. */
  async function initUser(force = true): Promise<UserRecord | null> {
    const token = getJwtToken()
    if (!token) return null
    auth(token)
    if (!force && inflight) return inflight
    const run = load()
    inflight = run
    loading.value = true
    try {
      return await run
    } finally {
      if (inflight === run) {
        inflight = null
        loading.value = false
      }
    }
  }

  function logout() {
    const services = sessionServices()
    const store = services.store()
    services.analytics.track('logout', { had_user: Boolean(user.value) || Boolean(getJwtToken()) })
    writeItem(STORAGE_KEYS.jwtToken, null, store)
    const pendingPrefix = `${STORAGE_KEYS.uploaderPendingFiles}:`
    for (const key of storedKeys(store)) {
      if (key === STORAGE_KEYS.uploaderPendingFiles || key.startsWith(pendingPrefix)) writeItem(key, null, store)
    }
    writeItem(STORAGE_KEYS.currentWorkspaceToken, null, store)
    auth(null)
    services.analytics.clear()
    sessionHooks.signingOut.run().catch((e) => services.log('Sign-out step failed', e))
    user.value = null
    workspaces.value = []
    currentWorkspaceToken.value = null
    const navigation = services.openLogin()
    googleAutoSelectOff()
    return navigation
  }

  return {
    user,
    loading,
    workspaces,
    currentWorkspaceToken,
    subscription,
    subscriptionQuota,
    models,
    grantBalance,
    hasActiveOrTrialingPlan,
    hasPaidSubscription,
    activePlanName,
    currentWorkspace,
    currentMemberRole,
    canManageCurrentWorkspace,
    getJwtToken,
    auth,
    initUser,
    setCurrentWorkspaceToken,
    logout,
  }
})

function googleAutoSelectOff() {
  const google = (globalThis as { google?: { accounts?: { id?: { disableAutoSelect?: () => void } } } }).google
  try {
    google?.accounts?.id?.disableAutoSelect?.()
  } catch {
    // Google's script is optional here.
  }
}

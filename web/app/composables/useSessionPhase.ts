// Whether the page shows a signed-in user, a guest, or neither yet. Until
// hydration ends (the prerendered markup knows no session) and while a stored
// session loads, the answer is "pending", so a signed-in user never sees the
// guest frame flash by.
import { useUserStore } from '~~/api/user'

export type SessionPhase = 'pending' | 'guest' | 'signed-in'

export function sessionPhase(state: { hasUser: boolean; loading: boolean; hydrated: boolean }): SessionPhase {
  if (state.hasUser) return 'signed-in'
  return !state.hydrated || state.loading ? 'pending' : 'guest'
}

export function useSessionPhase() {
  const user = useUserStore()
  const hydrated = ref(false)
  onMounted(() => (hydrated.value = true))
  return computed(() => sessionPhase({ hasUser: Boolean(user.user), loading: user.loading, hydrated: hydrated.value }))
}

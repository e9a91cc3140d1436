// One person or company, loaded by token; a newer request wins.
import { useUserStore } from '~~/api/user'
import { sessionServices } from '~~/api/services'

export function useParticipant<T>(token: () => string, fetchOne: (token: string) => Promise<T>) {
  const user = useUserStore()
  const record = ref<T | null>(null) as Ref<T | null>
  const loading = ref(true)
  const error = ref<string | null>(null)
  let latest = 0

  async function load() {
    const id = ++latest
    loading.value = true
    error.value = null
    try {
      const found = await fetchOne(token())
      if (id !== latest) return
      record.value = found && typeof found === 'object' ? found : null
    } catch (failure) {
      if (id !== latest) return
      sessionServices().log('Participant request failed', failure)
      record.value = null
      error.value = failure instanceof Error ? failure.message : String(failure)
    } finally {
      if (id === latest) loading.value = false
    }
  }

  onMounted(load)
  watch(() => [token(), user.user?.token ?? null, user.currentWorkspaceToken], load)
  return { record, loading, error }
}

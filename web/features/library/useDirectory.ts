// A directory page's rows (people or companies): loaded whenever the user or
// the workspace changes, empty without a user, searched locally.
import { useUserStore } from '~~/api/user'
import { sessionServices } from '~~/api/services'
import { matchesQuery } from './directory'

export function useDirectory<T>(
  fetchRows: () => Promise<T[]>,
  searchTexts: (row: T) => Array<string | null | undefined>,
) {
  const { locale } = useI18n()
  const user = useUserStore()
  const rows = ref<T[]>([]) as Ref<T[]>
  const loading = ref(false)
  const failed = ref(false)
  const query = ref('')
  let latest = 0

  async function load() {
    const id = ++latest
    if (!user.user) {
      rows.value = []
      return
    }
    loading.value = true
    try {
      const next = await fetchRows()
      if (id !== latest) return
      rows.value = next
      failed.value = false
    } catch (error) {
      if (id !== latest) return
      sessionServices().log('Directory request failed', error)
      failed.value = true
    } finally {
      if (id === latest) loading.value = false
    }
  }

  onMounted(load)
  watch(() => [user.user?.token ?? null, user.currentWorkspaceToken], load)

  const visible = computed(() => rows.value.filter((row) => matchesQuery(query.value, searchTexts(row), locale.value)))
  return { rows, visible, loading, failed, query, searching: computed(() => query.value.trim() !== '') }
}

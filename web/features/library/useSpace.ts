// What a space page and its folder pages say about the space: its name and
// icon, who owns it, and its chat scope.
import { useSpaceStore } from './spaceStore'
import type { FolderScope } from './model'

export function useSpace(scope: () => FolderScope, teamspaceToken: () => string | null) {
  const { t } = useI18n()
  const spaces = useSpaceStore()
  const teamspace = computed(() =>
    scope() === 'teamspace' ? (spaces.teamspaces.find((ts) => ts.token === teamspaceToken()) ?? null) : null,
  )
  const name = computed(() => {
    if (scope() === 'my') return t('library.space.my')
    if (scope() === 'workspace') return t('library.space.shared')
    return teamspace.value?.name || t('library.space.teamspace')
  })
  const chatScope = computed((): Record<string, string> => {
    if (scope() === 'my') return { type: 'my_space' }
    if (scope() === 'workspace') return { type: 'shared_space' }
    return { type: 'teamspace', teamspace_token: teamspaceToken() ?? '' }
  })
  return { spaces, teamspace, name, chatScope }
}

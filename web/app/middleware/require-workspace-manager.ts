// Workspace settings that only owners and admins may open; others land on
// their own preferences. Without a user the page opens (and shows its
// signed-out state).
import { useUserStore } from '~~/api/user'

export default defineNuxtRouteMiddleware(async () => {
  if (import.meta.server) return
  const user = useUserStore()
  if (!user.user) await user.initUser(false)
  if (user.user && !user.canManageCurrentWorkspace) {
    const localePath = useNuxtApp().$localePath as (path: string) => string
    return navigateTo(localePath('/settings/preference'), { replace: true })
  }
})

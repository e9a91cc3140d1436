// A guest (no stored session, or one the service no longer accepts) who opens
// a settings page is sent to sign-in, which brings them back afterwards.
import { useUserStore } from '~~/api/user'
import { LOCALES } from '~/locales'

const LOCALE_CODES = LOCALES.map((l) => l.code)

export default defineNuxtRouteMiddleware(async (to) => {
  if (import.meta.server || !needsSignIn(to.path, LOCALE_CODES)) return
  const user = useUserStore()
  if (user.user || (user.getJwtToken() && (await user.initUser(false)))) return
  return openLogin(to.fullPath)
})

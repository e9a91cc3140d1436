// In the desktop host the pricing and checkout pages open in the user's
// browser: the app stays on its page, or lands on home when it was opened on one.
import { openExternalUrl } from '~~/bridge/desktop'
import { isDesktop } from '~~/bridge/host'

export default defineNuxtRouteMiddleware(async (to, from) => {
  if (import.meta.server) return
  const nuxtApp = useNuxtApp()
  const codes = (nuxtApp.$i18n as { localeCodes: { value: string[] } }).localeCodes.value
  if (!EXTERNAL_PAGES.has(stripLocaleSegment(to.path, codes))) return
  const desktop = await isDesktop()
  const config = useRuntimeConfig()
  const decision = decideExternalPage({
    toPath: to.path,
    toFullPath: to.fullPath,
    // The first navigation of a page comes from no route at all.
    fromPath: from.matched.length ? from.path : null,
    desktop,
    base: siteBase(config.public.baseUrl, config.public.i18n?.baseUrl, window.location.origin),
    localeCodes: codes,
  })
  if (decision.action === 'pass') return
  openExternalUrl(decision.url).catch((error) => console.warn('Failed to open the page:', error))
  if (decision.then === 'abort') return abortNavigation()
  const localePath = nuxtApp.$localePath as (path: string) => string
  return navigateTo(localePath('/home'), { replace: true })
})

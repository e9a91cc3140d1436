// Start-up, desktop host only: the launch report, the autostart default and
// the checkout deep links, in that order. (The update cycle joins between the
// last two when it lands.) None of them holds up the application.
import type { Router } from 'vue-router'
import { syncAutostartAtStart } from '~~/bridge/autostart'
import { afterEntryRoute, startCheckoutLinks } from '~~/bridge/checkoutLinks'
import { isDesktop } from '~~/bridge/host'
import { reportDesktopLaunch } from '~~/bridge/launchReport'

export default defineNuxtPlugin({
  name: 'skivra:desktop',
  setup(nuxtApp) {
    const analytics = nuxtApp.$analytics as { track(name: string, p: Record<string, unknown>): void }
    const localePath = nuxtApp.$localePath as (path: string) => string
    nuxtApp.hook('app:mounted', () => {
      void isDesktop().then(async (desktop) => {
        if (!desktop) return
        await reportDesktopLaunch((name, properties) => analytics.track(name, properties))
        await syncAutostartAtStart()
        const router = nuxtApp.$router as Router
        const leftEntry = afterEntryRoute({
          currentPath: () => router.currentRoute.value.path,
          afterEach: (hook) => router.afterEach(hook),
        })
        const navigate = (path: string) => leftEntry.then(() => navigateTo(localePath(path)))
        await startCheckoutLinks(navigate).catch((error) => console.warn('Failed to listen for checkout links:', error))
      })
    })
  },
})

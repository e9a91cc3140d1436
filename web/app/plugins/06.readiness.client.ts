// The readiness marker of end-to-end runs: once the application has mounted or
// a page has rendered (and a stored session has been loaded), the root element
// carries the path it shows. Tests wait for it instead of guessing.
import { useUserStore } from '~~/api/user'

export const READY_ATTRIBUTE = 'data-e2e-ready-path'

export default defineNuxtPlugin({
  name: 'skivra:readiness',
  setup(nuxtApp) {
    if (!useRuntimeConfig().public.e2e) return
    const root = document.documentElement
    let generation = 0

    async function markReady() {
      const mine = ++generation
      const user = useUserStore(nuxtApp.$pinia as never)
      if (user.getJwtToken() && !user.user) await user.initUser(false)
      // Head changes are written to the document in a task of their own; let them land first.
      await new Promise((resolve) => setTimeout(resolve, 0))
      requestAnimationFrame(() => {
        // A page that started loading meanwhile gets its own mark.
        if (mine !== generation) return
        root.setAttribute(READY_ATTRIBUTE, window.location.pathname)
        // Lets measurements read the time from navigation start to ready.
        performance.mark(READY_ATTRIBUTE)
      })
    }

    nuxtApp.hook('page:start', () => {
      generation++
      root.removeAttribute(READY_ATTRIBUTE)
    })
    nuxtApp.hook('page:finish', () => void markReady())
    nuxtApp.hook('app:mounted', () => void markReady())
  },
})

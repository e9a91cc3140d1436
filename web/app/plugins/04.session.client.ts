// Start-up: restore the session. The load is not awaited; pages show their
// signed-out state until it ends.
import { writeItem, STORAGE_KEYS } from '~~/api/storage'
import { useUserStore } from '~~/api/user'

export default defineNuxtPlugin({
  name: 'skivra:session',
  setup(nuxtApp) {
    writeItem(STORAGE_KEYS.obsoleteUserId, null)
    void useUserStore(nuxtApp.$pinia as never).initUser(true)
  },
})

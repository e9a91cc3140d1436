// The live recording's part in the meeting page: it provides the operations
// behind the `audio` store's live members. A finished session refreshes what
// it changed elsewhere: cached meeting pages, the user's quotas, both lists.
import { provideLiveSessions } from '~~/api/liveRecording'
import { sessionServices } from '~~/api/services'
import { useUserStore } from '~~/api/user'
import { meetingLists } from '~~/features/library/meetingLists'
import { useSpaceStore } from '~~/features/library/spaceStore'
import { createLiveSessions } from '~~/features/live/liveSession'

export default defineNuxtPlugin({
  name: 'skivra:live',
  dependsOn: ['skivra:api'],
  setup(nuxtApp) {
    const pinia = nuxtApp.$pinia as never
    const toasts = useToasts()
    const t = (key: string) => (nuxtApp.$i18n as { t: (k: string) => string }).t(key)
    // Read at each use: the services may be replaced after start-up.
    const services = () => sessionServices()
    provideLiveSessions(
      createLiveSessions({
        get api() {
          return services().api
        },
        get analytics() {
          return services().analytics
        },
        log: (...args) => services().log(...args),
        toast: (kind) =>
          toasts.add(
            kind === 'finished'
              ? { title: t('live.toast.finished'), color: 'success' }
              : { title: t('live.toast.finishFailed'), color: 'error' },
          ),
        async afterFinish() {
          useSpaceStore(pinia).invalidateAudioPages()
          const { personal, homeFeed } = meetingLists()
          await Promise.allSettled([useUserStore(pinia).initUser(true), personal.load(true), homeFeed.load(true)])
        },
      }),
    )
  },
})

// The meeting library's part in the session: a workspace change empties the
// space and folder stores; a sign-in hands this browser's guest files to the
// account and reloads the meeting lists; an import keeps its files (and a
// guest's tokens) and, once ordered, shows up in the lists. The meeting page
// reads folders, local recordings and list renames through the library
// provided here.
import { importHooks, sessionHooks } from '~~/api/hooks'
import { provideMeetingLibrary } from '~~/api/meetingLibrary'
import { sessionServices } from '~~/api/services'
import { useFolderStore } from '~~/features/library/folderStore'
import { groupLabel } from '~~/features/library/folderTree'
import { keepUpload } from '~~/features/library/guest'
import { createMeetingLibrary } from '~~/features/library/meetingLibrary'
import { afterSignIn, meetingLists } from '~~/features/library/meetingLists'
import { useSpaceStore } from '~~/features/library/spaceStore'

export default defineNuxtPlugin({
  name: 'skivra:library',
  setup(nuxtApp) {
    const pinia = nuxtApp.$pinia as never
    const t = (key: string) => (nuxtApp.$i18n as { t: (k: string) => string }).t(key)
    const library = createMeetingLibrary({ label: (group) => groupLabel(group, t) })
    provideMeetingLibrary(library)
    sessionHooks.workspaceChanged.add(() => {
      useSpaceStore(pinia).reset()
      useFolderStore(pinia).reset()
      library.reset()
    })
    sessionHooks.signedIn.add(() => afterSignIn())
    importHooks.uploaded.add((upload) => keepUpload(upload, sessionServices().store()))
    importHooks.ordered.add(() => {
      useSpaceStore(pinia).invalidateAudioPages()
      const { personal, homeFeed } = meetingLists()
      return Promise.all([personal.load(true), homeFeed.load(true)])
    })
  },
})

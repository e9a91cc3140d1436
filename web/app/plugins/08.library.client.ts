// The meeting library's part in the session: a workspace change empties the
// space and folder stores; a sign-in hands this browser's guest files to the
// account and reloads the meeting lists.
import { sessionHooks } from '~~/api/hooks'
import { useFolderStore } from '~~/features/library/folderStore'
import { afterSignIn } from '~~/features/library/meetingLists'
import { useSpaceStore } from '~~/features/library/spaceStore'

export default defineNuxtPlugin({
  name: 'skivra:library',
  setup(nuxtApp) {
    const pinia = nuxtApp.$pinia as never
    sessionHooks.workspaceChanged.add(() => {
      useSpaceStore(pinia).reset()
      useFolderStore(pinia).reset()
    })
    sessionHooks.signedIn.add(() => afterSignIn())
  },
})

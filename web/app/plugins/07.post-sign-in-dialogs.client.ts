// The dialogs after a profile load (business trial, then team invitation),
// one sequence at a time; a sign-out skips the one on screen.
import { sessionHooks } from '~~/api/hooks'
import {
  isSeen,
  markSeen,
  runDialogSequence,
  singleFlight,
  type DialogOutcome,
  type PostSignInDialog,
} from '~~/features/onboarding/postSignInDialogs'
import { useUserStore } from '~~/api/user'
import BusinessTrialDialog from '~~/features/onboarding/components/BusinessTrialDialog.vue'
import TeamInviteTrialDialog from '~~/features/onboarding/components/TeamInviteTrialDialog.vue'
import { LOCALES } from '~/locales'

const DIALOGS = { businessTrial: BusinessTrialDialog, teamInviteTrial: TeamInviteTrialDialog }

export default defineNuxtPlugin({
  name: 'skivra:post-sign-in-dialogs',
  setup(nuxtApp) {
    const config = useRuntimeConfig()
    const overlays = useOverlay()
    const user = useUserStore(nuxtApp.$pinia as never)
    let onScreen: { close(value: DialogOutcome): void } | null = null

    async function show(dialog: PostSignInDialog): Promise<DialogOutcome> {
      const props = dialog === 'businessTrial' ? { subscription: user.subscription } : {}
      const handle = overlays.create(DIALOGS[dialog] as never, { props: props as never, destroyOnClose: true })
      onScreen = handle
      try {
        return (await handle.open()) === 'closed' ? 'closed' : 'skipped'
      } finally {
        if (onScreen === handle) onScreen = null
      }
    }

    const sequence = singleFlight(() =>
      runDialogSequence({
        currentPath: () => window.location.pathname,
        localeCodes: LOCALES.map((l) => l.code),
        eligibility: () => ({
          region: config.public.region,
          user: user.user,
          workspaceToken: user.currentWorkspace?.token ?? null,
          role: user.currentMemberRole,
          nowSeconds: Date.now() / 1000,
        }),
        seen: (dialog, workspace) => isSeen(dialog, workspace),
        markSeen: (dialog, workspace) => markSeen(dialog, workspace),
        show,
      }),
    )

    sessionHooks.userLoaded.add(() => sequence())
    sessionHooks.signingOut.add(() => onScreen?.close('skipped'))
  },
})

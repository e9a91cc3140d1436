// Start-up: the analytics facility. The client library starts without holding
// up the rest of start-up; events sent before it is ready wait for it.
import { createAnalytics, type Analytics } from '~/analytics/facility'
import { startAnalyticsClient, type AnalyticsSettings } from '~/analytics/openpanel'
import { readItem, STORAGE_KEYS } from '~~/api/storage'
import { useUserStore } from '~~/api/user'
import { hasDesktopIpc } from '~~/bridge/host'

export default defineNuxtPlugin({
  name: 'skivra:analytics',
  parallel: true,
  setup(nuxtApp) {
    const config = useRuntimeConfig()
    const router = useRouter()
    const analytics: Analytics = createAnalytics({
      region: () => config.public.region,
      appEnv: () => config.public.appEnv,
      hasDesktopIpc: () => import.meta.client && hasDesktopIpc(),
      locale: () =>
        (nuxtApp.$i18n as { locale?: { value?: string } } | undefined)?.locale?.value ||
        (import.meta.client ? document.documentElement.lang || navigator.language : undefined),
      routePath: () => router.currentRoute.value.path,
      user: () => {
        const u = useUserStore(nuxtApp.$pinia as never)
        return {
          signedIn: Boolean(u.user),
          workspaceToken: u.currentWorkspace?.token ?? u.currentWorkspaceToken ?? null,
          workspaceRole: u.currentMemberRole,
          planName: u.subscription?.plan_name ?? null,
          subscriptionStatus: u.subscription?.status ?? null,
          billingCycle: u.subscription?.interval ?? null,
        }
      },
      storedWorkspaceToken: () => readItem(STORAGE_KEYS.currentWorkspaceToken),
    })

    const settings = config.public.analytics as AnalyticsSettings
    if (import.meta.server || !settings.apiUrl || settings.disabled) {
      analytics.attach(null)
    } else {
      startAnalyticsClient(settings).then(
        (backend) => analytics.attach(backend),
        (error) => {
          console.warn('Analytics client failed to start:', error)
          analytics.attach(null)
        },
      )
    }
    return { provide: { analytics } }
  },
})

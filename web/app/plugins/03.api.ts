// Start-up: attribution capture (browser only), the HTTP client and the
// session services. Runs while prerendering too, with no storage, so pages
// and layouts can read the `user` container there.
import { attributionHeaders, processAdvertisingParams, type AdvertisingIds } from '~~/api/attribution'
import { createApiClient, type ApiFailureKind } from '~~/api/client'
import { provideSessionServices } from '~~/api/services'
import { captureAttribution, useFingerprintSource } from '~~/api/session'
import { browserStorage } from '~~/api/storage'
import { isDesktop } from '~~/bridge/host'

export default defineNuxtPlugin({
  name: 'skivra:api',
  setup(nuxtApp) {
    const config = useRuntimeConfig()
    const toasts = useToasts()
    const t = (key: string) => (nuxtApp.$i18n as { t: (k: string) => string }).t(key)

    const notify = (kind: ApiFailureKind) =>
      toasts.add(
        kind === 'unauthorized'
          ? { id: 'api-unauthorized', title: t('error.signInRequired'), color: 'warning' }
          : { id: 'api-server-error', title: t('error.serverError'), color: 'error' },
      )

    let apiOrigin = ''
    try {
      apiOrigin = new URL(config.public.apiBase).origin
    } catch {
      apiOrigin = ''
    }
    // Attribution headers apply once the capture found a browser (not the desktop host).
    let attributionOn = false
    let advertising: AdvertisingIds = { fbc: null, fbp: null }

    const api = createApiClient({
      baseURL: config.public.apiBase,
      store: browserStorage,
      notify,
      extraHeaders: (url) => {
        if (!attributionOn || url.origin !== apiOrigin) return {}
        return attributionHeaders({
          pageUrl: window.location.href,
          referrer: document.referrer,
          ...advertising,
        })
      },
    })

    provideSessionServices({
      api,
      analytics: nuxtApp.$analytics as never,
      openLogin: () => openLogin(),
      store: browserStorage,
      log: (...args) => console.warn(...args),
    })

    if (import.meta.client) {
      void isDesktop().then(async (desktop) => {
        await captureAttribution(desktop)
        if (desktop) return
        try {
          advertising = processAdvertisingParams(window.location.href, document, Date.now())
        } catch {
          // The identifiers only add headers; without them the requests go on.
        }
        attributionOn = true
      })
      useFingerprintSource(async () => {
        const { load } = await import('@fingerprintjs/fingerprintjs')
        const agent = await load()
        const result = await agent.get()
        return { visitor_id: result.visitorId, confidence_score: result.confidence.score, request_id: '' }
      })
    }

    return { provide: { api } }
  },
})

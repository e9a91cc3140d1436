// Start-up: error reporting. Inert while the configured address is empty; the
// client library is only loaded when there is somewhere to report to.
export default defineNuxtPlugin({
  name: 'skivra:error-reporting',
  setup(nuxtApp) {
    const dsn = useRuntimeConfig().public.errorReporting?.dsn
    if (!dsn) return
    const router = useRouter()
    import('@sentry/vue')
      .then((reporting) => {
        reporting.init({
          app: nuxtApp.vueApp,
          dsn,
          tracesSampleRate: 1,
          replaysSessionSampleRate: 0.1,
          replaysOnErrorSampleRate: 1,
          enableLogs: true,
          sendDefaultPii: true,
          debug: false,
          integrations: [reporting.browserTracingIntegration({ router }), reporting.replayIntegration()],
        })
      })
      .catch((error) => console.warn('Error reporting failed to start:', error))
  },
})

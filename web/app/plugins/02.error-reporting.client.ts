// Start-up: error reporting. Inert while the configured address is empty; the
// client library (some 440 KB) is only loaded when there is somewhere to
// report to, and then only after the page has loaded and the browser is idle,
// so it never competes with the first paint.

/** Runs `task` once the window has loaded and the main thread has a quiet moment. */
function afterLoadWhenIdle(task: () => void) {
  const idle = () =>
    'requestIdleCallback' in window ? window.requestIdleCallback(task, { timeout: 5000 }) : setTimeout(task, 1000)
  if (document.readyState === 'complete') idle()
  else window.addEventListener('load', idle, { once: true })
}

export default defineNuxtPlugin({
  name: 'skivra:error-reporting',
  setup(nuxtApp) {
    const dsn = useRuntimeConfig().public.errorReporting?.dsn
    if (!dsn) return
    const router = useRouter()
    const start = () =>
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
    nuxtApp.hook('app:mounted', () => afterLoadWhenIdle(() => void start()))
  },
})

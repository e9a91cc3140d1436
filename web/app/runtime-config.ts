// Public runtime configuration of the front end.
//
// These defaults are the `local` profile: everything points at skivra-server on
// 127.0.0.1. A deployment profile is a set of NUXT_PUBLIC_* environment variables
// given to `npm run generate` (for example through `nuxt generate --dotenv <file>`);
// Nuxt applies them while prerendering, so every generated page carries the
// profile's values inline. Deployment hosts, keys and ids never live in this file.

export const LOCAL_ORIGIN = 'http://127.0.0.1:8787'

export const publicRuntimeConfig = {
  /** Origin of the public site for absolute links; empty means i18n.baseUrl, then the window origin. */
  baseUrl: '',
  /** Origin of the browser pages of the desktop sign-in hand-off and checkout. */
  desktopAuthorizeBaseUrl: LOCAL_ORIGIN,
  apiBase: LOCAL_ORIGIN,
  /** "us" or "cn"; anything else behaves as "cn". */
  region: 'us',
  appEnv: 'dev',
  /** Turns on the readiness marker used by the end-to-end tests. */
  e2e: false,
  /** Seconds of audio transcribed per wall-clock second. */
  transcriptionEstimateSpeed: 30,
  subscriptionSoloMonthly: '',
  subscriptionSoloYearly: '',
  subscriptionProMonthly: '',
  subscriptionProYearly: '',
  subscriptionBusinessMonthly: '',
  subscriptionBusinessYearly: '',
  supportEmail: '',
  fileServerBase: '',
  googleClientId: '',
  stripePublicKey: '',
  scripts: {
    googleSignIn: {
      // Locally skivra-server's consent page takes any client id; a deployment
      // profile sets Google's.
      clientId: 'skivra-local',
      /** Address of Google's identity script; locally skivra-server's stand-in. */
      src: `${LOCAL_ORIGIN}/gsi/client`,
      // Google's sign-in script loads on first use, not at start.
      scriptOptions: { trigger: false },
    },
  },
  /** Error reporting stays inert while dsn is empty. */
  errorReporting: {
    dsn: '',
  },
  /**
   * Analytics stays inert while apiUrl is empty. Locally the events go to
   * skivra-server's collector (the client posts to `<apiUrl>/track`).
   */
  analytics: {
    apiUrl: `${LOCAL_ORIGIN}/api/analytics`,
    clientId: '4f0c6d1e-7a52-4c3b-9e8f-2d61b5a0c9e7',
    trackScreenViews: true,
    trackOutgoingLinks: true,
    trackAttributes: true,
    trackHashChanges: false,
    disabled: false,
    proxy: false,
    // skivra-server keeps no recordings; a deployment profile turns replay on
    // (NUXT_PUBLIC_ANALYTICS_SESSION_REPLAY_ENABLED=true) where its collector does.
    sessionReplay: { enabled: false, maskAllInputs: true, maskAllText: true },
  },
}

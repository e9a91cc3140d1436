import { DEFAULT_LOCALE, LOCALES, localePrefix } from './app/locales'
import { LOCAL_ORIGIN, publicRuntimeConfig } from './app/runtime-config'

// Pages prerendered in every locale. Routes with parameters are resolved in the
// browser from the client-only index.html (see modules/spa-index.ts).
const PRERENDERED_PAGES = [
  '/',
  '/home',
  '/chat',
  '/space/my',
  '/space/shared',
  '/people',
  '/companies',
  '/settings/preference',
  '/settings/profile',
  '/settings/calendar',
  '/settings/integrations',
  '/settings/workspace/general',
  '/settings/workspace/teams',
  '/settings/workspace/billing',
  '/settings/workspace/teamspaces',
  '/settings/desktop/general',
  '/login',
  '/desktop-authorize',
  '/app/desktop',
  '/checkout',
  '/checkout/return',
  '/checkout/result',
  '/checkout/cancel',
  '/upgrade',
  '/pricing',
]

const localized = (page: string) =>
  LOCALES.map(({ code }) => {
    const prefix = localePrefix(code)
    return page === '/' ? prefix || '/' : `${prefix}${page}`
  })

const prerenderRoutes = PRERENDERED_PAGES.flatMap(localized)

// The build profile's region decides at generate time whether "/upgrade" is a
// page or a forward to the billing settings.
const upgradeForwards =
  (process.env.NUXT_PUBLIC_REGION ?? publicRuntimeConfig.region) === 'us'
    ? Object.fromEntries(
        LOCALES.map(({ code }) => [
          `${localePrefix(code)}/upgrade`,
          { redirect: `${localePrefix(code)}/settings/workspace/billing` },
        ]),
      )
    : {}

// A second build profile (the end-to-end tests' "cn" build) generates beside
// the main one without touching web/.output or web/.nuxt.
const profileBuild = process.env.SKIVRA_WEB_PROFILE_DIR

export default defineNuxtConfig({
  compatibilityDate: '2026-05-01',
  ...(profileBuild ? { buildDir: `${profileBuild}/.nuxt` } : {}),
  devtools: { enabled: false },
  telemetry: false,

  modules: ['@nuxt/ui', '@nuxtjs/i18n', '@pinia/nuxt', '@nuxt/eslint'],

  css: ['~/assets/css/main.css'],

  // Shared components live in app/components; a feature's own under
  // features/<feature>/components, registered with the prefix its pages use.
  components: [
    { path: '~/components' },
    { path: '~~/features/sign-in/components', prefix: 'Auth' },
    { path: '~~/features/account/components', prefix: 'Settings' },
    { path: '~~/features/onboarding/components', prefix: 'Onboarding' },
    { path: '~~/features/library/components', prefix: 'Library' },
    { path: '~~/features/meeting/components', prefix: 'Meeting' },
    { path: '~~/features/transcript/components', prefix: 'Transcript' },
    { path: '~~/features/live/components', prefix: 'Live' },
    { path: '~~/features/import/components', prefix: 'Import' },
    { path: '~~/features/workspaces/components', prefix: 'Workspaces' },
    { path: '~~/features/notepad/components', prefix: 'Notepad' },
    { path: '~~/features/chat/components', prefix: 'Chat' },
  ],

  runtimeConfig: {
    public: publicRuntimeConfig,
  },

  routeRules: upgradeForwards,

  // The first paint already has the right class (inline head script); a change
  // swaps it with transitions switched off.
  colorMode: {
    preference: 'system',
    fallback: 'light',
    disableTransition: true,
  },

  // Nothing may be fetched from outside at build or run time.
  ui: {
    fonts: false,
  },
  icon: {
    provider: 'none',
    fallbackToApi: false,
    serverBundle: 'local',
    clientBundle: {
      // Icons named in scripts (menus) and the kit's own icons, which no scan finds.
      scan: { globInclude: ['**/*.{vue,ts}'], globExclude: ['node_modules', '.nuxt', '.output', '**/*.test.ts'] },
      icons: [
        'lucide:x',
        'lucide:check',
        'lucide:menu',
        'lucide:chevron-down',
        'lucide:chevron-right',
        'lucide:chevron-left',
        'lucide:panel-left-close',
        'lucide:panel-left-open',
        'lucide:circle-alert',
        'lucide:circle-check',
        'lucide:info',
        'lucide:triangle-alert',
        'lucide:circle-x',
        'lucide:loader-circle',
      ],
    },
  },

  i18n: {
    locales: [...LOCALES],
    defaultLocale: DEFAULT_LOCALE,
    strategy: 'prefix_except_default',
    restructureDir: '.',
    langDir: 'locales',
    baseUrl: LOCAL_ORIGIN,
    detectBrowserLanguage: false,
    redirectStatusCode: 302,
    experimental: {
      prerenderMessages: true,
    },
  },

  hooks: {
    // Every page hints the browser to prefetch the entry's lazy chunks. The
    // error-reporting client (some 440 KB) is imported only when an address
    // is configured, so it gets no hint: it is fetched when used, not on
    // every first visit.
    'build:manifest': (manifest) => {
      for (const chunk of Object.values(manifest)) {
        if (chunk.isEntry) chunk.dynamicImports = chunk.dynamicImports?.filter((i) => !i.includes('@sentry/'))
      }
    },
  },

  experimental: {
    // The embedded build never changes under a running program.
    checkOutdatedBuildInterval: false,
  },

  nitro: {
    ...(profileBuild ? { output: { dir: `${profileBuild}/.output` } } : {}),
    prerender: {
      autoSubfolderIndex: false,
      crawlLinks: false,
      routes: prerenderRoutes,
    },
  },
})

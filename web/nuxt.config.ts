import { DEFAULT_LOCALE, LOCALES, localePrefix } from './app/locales'
import { LOCAL_ORIGIN, publicRuntimeConfig } from './app/runtime-config'

// Pages prerendered in every locale. Routes with parameters are resolved in the
// browser from the client-only index.html (see modules/spa-index.ts).
const PRERENDERED_PAGES = ['/', '/home', '/login', '/app/desktop']

const prerenderRoutes = LOCALES.flatMap(({ code }) =>
  PRERENDERED_PAGES.map((page) => {
    const prefix = localePrefix(code)
    return page === '/' ? prefix || '/' : `${prefix}${page}`
  }),
)

export default defineNuxtConfig({
  compatibilityDate: '2026-05-01',
  devtools: { enabled: false },
  telemetry: false,

  modules: ['@nuxt/ui', '@nuxtjs/i18n', '@pinia/nuxt', '@nuxt/eslint'],

  css: ['~/assets/css/main.css'],

  runtimeConfig: {
    public: publicRuntimeConfig,
  },

  // Nothing may be fetched from outside at build or run time.
  ui: {
    fonts: false,
  },
  icon: {
    provider: 'none',
    fallbackToApi: false,
    serverBundle: 'local',
    clientBundle: { scan: true },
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

  experimental: {
    // The embedded build never changes under a running program.
    checkOutdatedBuildInterval: false,
  },

  nitro: {
    prerender: {
      autoSubfolderIndex: false,
      crawlLinks: false,
      routes: prerenderRoutes,
    },
  },
})

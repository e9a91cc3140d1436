import { existsSync } from 'node:fs'
import type { BrowserContext, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { CHROMIUM_PATH, launchChromium } from './chromium.mjs'
import { SITE_DIR, SITE_MISSING } from './site'
import { startStaticServer } from './static-server.mjs'

// The generated site served the way the desktop program serves it (unknown
// paths answer with index.html), driven by headless Chromium.

if (!SITE_MISSING && !existsSync(CHROMIUM_PATH)) {
  throw new Error(`${CHROMIUM_PATH} is missing: run scripts/setup (it installs chromium)`)
}

interface RouterLocation {
  path: string
  query: Record<string, unknown>
}

/** The router's current path and query once the application has hydrated. */
async function routerLocation(page: Page): Promise<RouterLocation> {
  const handle = await page.waitForFunction(() => {
    const root = document.querySelector('#__nuxt') as { __vue_app__?: import('vue').App } | null
    const globals = root?.__vue_app__?.config.globalProperties
    const route = globals?.$router?.currentRoute.value
    if (!route || globals?.$nuxt?.isHydrating !== false) return null
    return { path: route.path, query: { ...route.query } }
  })
  return (await handle.jsonValue()) as RouterLocation
}

describe.skipIf(Boolean(SITE_MISSING))('generated site in a browser', () => {
  let server: { url: string; close(): Promise<void> }
  let browser: { context: BrowserContext; close(): Promise<void> }

  beforeAll(async () => {
    server = await startStaticServer(SITE_DIR)
    browser = await launchChromium({ locale: 'de-AT' })
  }, 30_000)

  afterAll(async () => {
    await browser?.close()
    await server?.close()
  })

  async function open(path: string, setup?: (page: Page) => Promise<void>) {
    const page = await browser.context.newPage()
    const errors: string[] = []
    page.on('pageerror', (e) => errors.push(e.message))
    await setup?.(page)
    await page.goto(`${server.url}${path}`)
    return { page, errors }
  }

  it('resolves a deep path in the router instead of showing "/"', async () => {
    const { page, errors } = await open('/file/abc?x=1')
    expect(await routerLocation(page)).toEqual({ path: '/file/abc', query: { x: '1' } })
    await page.locator('[data-testid="page-title"]', { hasText: 'Meeting' }).waitFor()
    expect(errors).toEqual([])
    await page.close()
  })

  it('shows the 404 page for an unknown path', async () => {
    const { page } = await open('/no/such/page')
    expect(await routerLocation(page)).toEqual({ path: '/no/such/page', query: {} })
    await page.locator('[data-testid="error-status"]', { hasText: '404' }).waitFor()
    await page.close()
  })

  it('renders the start page from the client-only index.html', async () => {
    const { page } = await open('/')
    expect(await routerLocation(page)).toEqual({ path: '/', query: {} })
    await page.getByRole('heading', { name: 'Skivra AI' }).waitFor()
    await page.close()
  })

  it.each([
    [
      'with a session',
      '/app/desktop?handoff=a%20b%26c&n=1&n=2',
      'token',
      '',
      '/de/home',
      { handoff: 'a b&c', n: ['1', '2'] },
      'de',
    ],
    ['without a session', '/app/desktop?n=1', null, '', '/de/login', { n: '1' }, 'de'],
    ['with the preference "fr" kept in local storage', '/app/desktop', 'token', 'fr', '/fr/home', {}, null],
    ['opened on a prefixed route', '/it/app/desktop', null, '', '/de/login', {}, 'de'],
  ])('desktop entry route %s (browser languages de-AT)', async (_name, path, token, stored, want, query, cookie) => {
    await browser.context.clearCookies()
    const { page, errors } = await open(path, async (p) => {
      await p.addInitScript(
        ([t, s]) => {
          if (sessionStorage.getItem('seeded')) return
          sessionStorage.setItem('seeded', '1')
          localStorage.clear()
          if (t) localStorage.setItem('jwt-token', t)
          if (s) localStorage.setItem('i18n_redirected', s)
        },
        [token, stored],
      )
    })
    await page.waitForURL((url) => !url.pathname.endsWith('/app/desktop'))
    expect(await routerLocation(page)).toEqual({ path: want, query })
    const cookies = await browser.context.cookies(server.url)
    expect(cookies.find((c) => c.name === 'i18n_redirected')?.value ?? null).toBe(cookie)
    // The head follows the route after rendering; wait for it rather than race it.
    await page.waitForFunction((lang) => document.documentElement.lang === lang, want.slice(1, 3), { timeout: 5000 })
    expect(errors).toEqual([])
    await page.close()
  })
})

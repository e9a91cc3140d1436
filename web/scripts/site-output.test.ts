import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { LOCALES, localePrefix } from '../app/locales'
import { SITE_DIR, SITE_MISSING } from './site'

function nuxtData(html: string): unknown[] {
  const match = html.match(/<script type="application\/json"[^>]*id="__NUXT_DATA__"[^>]*>(.*?)<\/script>/s)
  expect(match, 'page carries no __NUXT_DATA__').not.toBeNull()
  return JSON.parse(match![1]!)
}

describe.skipIf(Boolean(SITE_MISSING))('generated site', () => {
  const site = (path: string) => `${SITE_DIR}${path}`

  it.each(LOCALES.map((l) => [l.code, localePrefix(l.code).slice(1)]))(
    'has the prerendered desktop entry route and its payload for %s',
    (_code, dir) => {
      const base = dir ? `${dir}/` : ''
      const html = readFileSync(site(`${base}app/desktop.html`), 'utf8')
      const data = nuxtData(html)
      expect(html).toContain('data-testid="desktop-entry"')
      expect(data).toContain(`${dir ? `/${dir}` : ''}/app/desktop`)
      const payload = JSON.parse(readFileSync(site(`${base}app/desktop/_payload.json`), 'utf8'))
      expect(Array.isArray(payload)).toBe(true)
      // Not internationalised: no language attribute on the entry route.
      expect(html).toMatch(/<html>/)
      expect(html).toContain('<title>Skivra AI</title>')
    },
  )

  it.each(LOCALES.map((l) => [l.code, localePrefix(l.code)]))(
    'prerenders /, /home and /login for %s',
    (code, prefix) => {
      for (const page of ['', '/home', '/login']) {
        const file = `${prefix}${page}`.replace(/^\//, '') || 'index'
        expect(existsSync(site(`${file}.html`)), `${file}.html`).toBe(true)
        if (file !== 'index') expect(readFileSync(site(`${file}.html`), 'utf8')).toContain(`lang="${code}"`)
      }
    },
  )

  it('emits the lazy messages of all five locales under one build directory', () => {
    const builds = readdirSync(site('_i18n'))
    expect(builds).toHaveLength(1)
    expect(builds[0]).toMatch(/^[0-9a-f]{8}$/)
    for (const { code } of LOCALES) {
      const file = JSON.parse(readFileSync(site(`_i18n/${builds[0]}/${code}/messages.json`), 'utf8'))
      expect(Object.keys(file)).toEqual([code])
      expect(JSON.stringify(file[code])).toContain('Skivra AI')
    }
  })

  it('makes index.html the client-only shell without a baked-in route', () => {
    const index = readFileSync(site('index.html'), 'utf8')
    expect(index === readFileSync(site('200.html'), 'utf8'), 'index.html differs from 200.html').toBe(true)
    const root = nuxtData(index)[0] as Record<string, unknown>
    expect(root).not.toHaveProperty('path')
    expect(nuxtData(index)[root.serverRendered as number]).toBe(false)
    expect(index).toMatch(/<div id="__nuxt"[^>]*><\/div>/)
    expect(index).toMatch(/<link rel="icon" type="image\/x-icon" href="\/icons\/(round|square)\/favicon\.ico">/)
    // The prerendered root page of the default locale is still reachable as data.
    expect(existsSync(site('_payload.json'))).toBe(true)
  })

  it('carries the runtime configuration of the build profile in every page', () => {
    for (const page of ['index.html', 'app/desktop.html', 'de/login.html']) {
      const html = readFileSync(site(page), 'utf8')
      const config = html.match(/window\.__NUXT__\.config=(\{.*?\})<\/script>/s)
      expect(config, page).not.toBeNull()
      for (const key of [
        'apiBase:',
        'desktopAuthorizeBaseUrl:',
        'region:',
        'transcriptionEstimateSpeed:',
        'buildId:',
      ]) {
        expect(config![1]).toContain(key)
      }
    }
  })
})

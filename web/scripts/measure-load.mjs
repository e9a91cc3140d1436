// Prints what a first visit to "/login" and "/home" costs for a generated
// site: the HTML, script and style bytes the browser fetched (raw, and each
// file Brotli-compressed at quality 11 as the server stores and sends it) and
// the load times, median of five fresh visits. Everything fetched until the
// network is idle counts, prefetched chunks included.
// Usage: node scripts/measure-load.mjs [public dir, default .output/public]
import { brotliCompressSync, constants } from 'node:zlib'
import { readFile } from 'node:fs/promises'
import { resolve } from 'node:path'
import { launchChromium } from './chromium.mjs'
import { resolveSitePath, startStaticServer } from './static-server.mjs'

const ROUTES = ['/login', '/home']
const VISITS = 5

// By content type rather than request kind, so prefetched scripts count too.
function kindOf(response) {
  const type = response.headers()['content-type'] ?? ''
  if (type.startsWith('text/html')) return 'document'
  if (type.startsWith('text/javascript')) return 'script'
  if (type.startsWith('text/css')) return 'stylesheet'
  return null
}

const brotliSize = (body) => brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

/**
 * One visit in a fresh profile: the fetched files by URL and the navigation
 * timings. Bodies are read from the site on disk (the browser keeps none for
 * prefetched files).
 */
async function visit(root, url) {
  const browser = await launchChromium({ viewport: { width: 1280, height: 800 } })
  try {
    const page = await browser.context.newPage()
    const fetched = new Map()
    page.on('response', (response) => {
      const type = kindOf(response)
      if (type) fetched.set(response.url(), type)
    })
    await page.goto(url)
    await page.waitForLoadState('networkidle')
    const timing = await page.evaluate(() => {
      const [nav] = performance.getEntriesByType('navigation')
      return { domContentLoaded: nav.domContentLoadedEventEnd, load: nav.loadEventEnd }
    })
    const bodies = new Map()
    for (const [fetchedUrl, type] of fetched) {
      const body = await readFile(await resolveSitePath(root, new URL(fetchedUrl).pathname))
      bodies.set(fetchedUrl, { type, body })
    }
    return { bodies, timing }
  } finally {
    await browser.close()
  }
}

const root = resolve(process.argv[2] ?? '.output/public')
const siteRoot = root.endsWith('/') ? root : `${root}/`
const server = await startStaticServer(siteRoot)
try {
  for (const route of ROUTES) {
    const visits = []
    for (let i = 0; i < VISITS; i++) visits.push(await visit(siteRoot, `${server.url}${route}`))
    const totals = { document: [0, 0], script: [0, 0], stylesheet: [0, 0] }
    for (const { type, body } of visits[0].bodies.values()) {
      totals[type][0] += body.length
      totals[type][1] += brotliSize(body)
    }
    const raw = Object.values(totals).reduce((sum, [r]) => sum + r, 0)
    const packed = Object.values(totals).reduce((sum, [, b]) => sum + b, 0)
    const dcl = median(visits.map((v) => v.timing.domContentLoaded))
    const load = median(visits.map((v) => v.timing.load))
    console.log(
      `${route}: ${visits[0].bodies.size} files; HTML ${totals.document[0]} / ${totals.document[1]} B, ` +
        `JS ${totals.script[0]} / ${totals.script[1]} B, CSS ${totals.stylesheet[0]} / ${totals.stylesheet[1]} B; ` +
        `total ${raw} B raw / ${packed} B brotli; DOMContentLoaded ${dcl.toFixed(0)} ms, load ${load.toFixed(0)} ms (median of ${VISITS})`,
    )
    const largest = [...visits[0].bodies.entries()].sort((a, b) => b[1].body.length - a[1].body.length).slice(0, 3)
    for (const [url, { body }] of largest) console.log(`  ${new URL(url).pathname} ${body.length} B`)
  }
} finally {
  await server.close()
}

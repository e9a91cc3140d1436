// Prints what a 5,000-sentence (three-hour) meeting costs in Chromium: the
// time from the transcript's arrival to its first rendered row, how many rows
// are in the page, and frame times while the transcript is scrolled down at a
// steady pace. The site is the generated one; the service is answered here.
// Usage: node scripts/measure-transcript.mjs [public dir, default .output/public]
import { resolve } from 'node:path'
import { launchChromium } from './chromium.mjs'
import { startStaticServer } from './static-server.mjs'

const SENTENCES = 5_000
const FRAMES = 600
const PIXELS_PER_FRAME = 60

const words = 'we agreed to move the budget review to next week after the numbers are in'.split(' ')
function meeting() {
  const sentences = Array.from({ length: SENTENCES }, (_, index) => ({
    start_time: index * 2160,
    end_time: index * 2160 + 2000,
    speaker_id: String(index % 4),
    // Lengths from a few words to several lines, so rows differ in height.
    text: Array.from({ length: 4 + ((index * 7) % 40) }, (_, at) => words[(index + at) % words.length]).join(' '),
  }))
  return {
    meta: {
      token: 'bench',
      name: 'Three hours',
      status: 9,
      payed: true,
      length: 10_800,
      created_at: '2026-03-01T10:00:00Z',
    },
    permission: { can_view: true, can_edit: true },
    speaker_alias: {},
    calendar_event: null,
    sentences,
    truncated: null,
    summary: 'A long meeting.',
    cascading_summary: [],
    insights: [],
  }
}

const percentile = (values, p) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))]
const ms = (value) => `${value.toFixed(1)} ms`

const root = resolve(process.argv[2] ?? '.output/public')
const server = await startStaticServer(root)
const browser = await launchChromium({ viewport: { width: 1280, height: 800 } })
try {
  const page = await browser.context.newPage()
  const record = JSON.stringify({ code: 0, msg: '', data: meeting() })
  const unanswered = new Set()
  await page.route('**/api/**', (route) => {
    const path = new URL(route.request().url()).pathname
    if (path === '/api/audio/single') return route.fulfill({ contentType: 'application/json', body: record })
    unanswered.add(path)
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ code: 0, msg: '', data: null }) })
  })
  await page.addInitScript(() => {
    localStorage.setItem('jwt-token', 'bench')
    // When the first row appears, and when the transcript's reply had arrived.
    new MutationObserver((_records, observer) => {
      if (!document.querySelector('[data-testid="transcript-row"]')) return
      const reply = performance.getEntriesByType('resource').find((entry) => entry.name.includes('/api/audio/single'))
      window.__firstRow = { at: performance.now(), replyEnd: reply?.responseEnd ?? null }
      observer.disconnect()
    }).observe(document, { childList: true, subtree: true })
  })
  await page.goto(`${server.url}/file/bench?view=transcript`)
  await page.waitForSelector('[data-testid="transcript-row"]', { timeout: 30_000 })
  const first = await page.evaluate(() => window.__firstRow)
  const rendered = await page.locator('[data-testid="transcript-row"]').count()

  const frames = await page.evaluate(
    ({ count, step }) =>
      new Promise((done) => {
        const list = document.querySelector('[data-virtual-rows]')
        let scroller = list.parentElement
        while (scroller && !/(auto|scroll|overlay)/.test(getComputedStyle(scroller).overflowY))
          scroller = scroller.parentElement
        scroller ??= document.scrollingElement
        const times = []
        let last = performance.now()
        const tick = (now) => {
          times.push(now - last)
          last = now
          scroller.scrollTop += step
          if (times.length < count) requestAnimationFrame(tick)
          else
            done({
              times: times.slice(1),
              rows: document.querySelectorAll('[data-testid="transcript-row"]').length,
              top: scroller.scrollTop,
            })
        }
        requestAnimationFrame(tick)
      }),
    { count: FRAMES, step: PIXELS_PER_FRAME },
  )

  console.log(`sentences: ${SENTENCES}`)
  console.log(`navigation to first row: ${ms(first.at)}`)
  if (first.replyEnd !== null) console.log(`transcript reply received to first row: ${ms(first.at - first.replyEnd)}`)
  console.log(`rows in the page after opening: ${rendered}`)
  console.log(`scrolling ${FRAMES} frames at ${PIXELS_PER_FRAME} px a frame (reached ${Math.round(frames.top)} px):`)
  console.log(
    `  frame time median ${ms(percentile(frames.times, 0.5))}, 95th percentile ${ms(percentile(frames.times, 0.95))}, worst ${ms(Math.max(...frames.times))}`,
  )
  // A frame counts as missed when it took more than one and a half 60 Hz intervals.
  console.log(
    `  frames over 25 ms (a missed 60 Hz frame): ${frames.times.filter((time) => time > 25).length} of ${frames.times.length}`,
  )
  console.log(`  rows in the page while scrolling: ${frames.rows}`)
  if (unanswered.size) console.error(`answered with an empty reply: ${[...unanswered].join(', ')}`)
} finally {
  await browser.close()
  await server.close()
}

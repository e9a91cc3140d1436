// Prints what a 5,000-sentence (three-hour) meeting costs in Chromium: the
// time from the transcript's arrival to its first rendered row, how many rows
// are in the page, and frame times while the transcript is scrolled down at a
// steady pace. The site is the generated one; the service is answered here.
// Then an outline time near the end is clicked and the script prints how long
// the transcript took to settle with that row at the centre, and how far off.
// Usage: node scripts/measure-transcript.mjs [public dir, default .output/public]
import { resolve } from 'node:path'
import { launchChromium } from './chromium.mjs'
import { startStaticServer } from './static-server.mjs'

const SENTENCES = 5_000
const FRAMES = 600
const PIXELS_PER_FRAME = 60
// An outline time far down, never rendered before it is asked for.
const OUTLINE_ROW = 4_500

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
    cascading_summary: [{ start_time: OUTLINE_ROW * 2160, title: 'Late point', text: 'Near the end.', depth: 0 }],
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
  // Scrolling to an outline time: from the summary, a click on the time far down.
  await page.goto(`${server.url}/file/bench?view=summary`)
  await page.locator('[data-testid="outline-time"]').first().click()
  const started = Date.now()
  const target = `[data-testid="transcript-row"][data-start="${OUTLINE_ROW * 2160}"]`
  // Settled: the row has stayed at the same place for half a second.
  const offset = await page.evaluate(
    (selector) =>
      new Promise((done) => {
        let last = null
        let since = performance.now()
        const check = () => {
          const row = document.querySelector(selector)
          const box = row?.getBoundingClientRect()
          let scroller = row?.parentElement
          while (scroller && !/(auto|scroll|overlay)/.test(getComputedStyle(scroller).overflowY))
            scroller = scroller.parentElement
          const view = scroller ? scroller.getBoundingClientRect() : { top: 0, height: window.innerHeight }
          const off = box ? Math.round(box.top + box.height / 2 - (view.top + view.height / 2)) : null
          if (off !== last) [last, since] = [off, performance.now()]
          if (off !== null && performance.now() - since > 500) done(off)
          else requestAnimationFrame(check)
        }
        check()
      }),
    target,
  )
  console.log(
    `outline time at row ${OUTLINE_ROW}: settled after ${Date.now() - started - 500} ms, row centre ${offset} px from the centre of the scrolled area`,
  )
  if (unanswered.size) console.error(`answered with an empty reply: ${[...unanswered].join(', ')}`)
} finally {
  await browser.close()
  await server.close()
}

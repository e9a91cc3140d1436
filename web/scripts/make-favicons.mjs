// Renders public/icons/<set>/small.svg at 16, 32 and 48 pixels with headless
// Chromium and packs the PNGs into public/icons/<set>/favicon.ico.
// Run by hand after changing an icon: node scripts/make-favicons.mjs
import { readFileSync, writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { launchChromium } from './chromium.mjs'

const ICONS = fileURLToPath(new URL('../public/icons/', import.meta.url))
const SIZES = [16, 32, 48]

/** ICO container holding PNG images (supported by every current browser and Windows). */
export function packIco(pngs) {
  const header = Buffer.alloc(6 + 16 * pngs.length)
  header.writeUInt16LE(0, 0)
  header.writeUInt16LE(1, 2)
  header.writeUInt16LE(pngs.length, 4)
  let offset = header.length
  pngs.forEach(({ size, data }, i) => {
    const entry = 6 + 16 * i
    header.writeUInt8(size >= 256 ? 0 : size, entry)
    header.writeUInt8(size >= 256 ? 0 : size, entry + 1)
    header.writeUInt16LE(1, entry + 4)
    header.writeUInt16LE(32, entry + 6)
    header.writeUInt32LE(data.length, entry + 8)
    header.writeUInt32LE(offset, entry + 12)
    offset += data.length
  })
  return Buffer.concat([header, ...pngs.map((p) => p.data)])
}

const browser = await launchChromium()
try {
  const page = await browser.context.newPage()
  for (const set of ['round', 'square']) {
    const svg = readFileSync(`${ICONS}${set}/small.svg`, 'utf8')
    const pngs = []
    for (const size of SIZES) {
      await page.setViewportSize({ width: size, height: size })
      await page.setContent(
        `<html><body style="margin:0;background:transparent"><img style="display:block;width:${size}px;height:${size}px" src="data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}"></body></html>`,
      )
      pngs.push({ size, data: await page.screenshot({ omitBackground: true }) })
    }
    writeFileSync(`${ICONS}${set}/favicon.ico`, packIco(pngs))
    console.log(`${set}/favicon.ico: ${SIZES.join(', ')} px`)
  }
} finally {
  await browser.close()
}

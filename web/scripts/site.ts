import { existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

/** The generated site, present after `npm run generate`. */
export const SITE_DIR = fileURLToPath(new URL('../.output/public/', import.meta.url))
export const SITE_MISSING = !existsSync(`${SITE_DIR}index.html`)
  ? `${SITE_DIR} does not exist: run \`npm run generate\` (or build the web_site target) first`
  : ''

if (SITE_MISSING) console.warn(`skipping generated-site tests: ${SITE_MISSING}`)

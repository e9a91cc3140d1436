import { readFile, writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { defineNuxtModule, useLogger } from '@nuxt/kit'
import { regionIcons } from '../app/utils/region'

// The desktop program (and a plain static host) answers unknown paths such as
// /file/<token> with index.html. A prerendered index.html carries the route "/"
// in its payload and the router would show the start page instead of the path
// that was asked for, so after prerendering index.html becomes the client-only
// shell (200.html), which resolves the real path in the browser.
//
// The shell has no head of its own beyond the assets, so it gets the region's
// favicon here (404.html, the same shell, too); the rest of the head is set
// once the application runs.

/** The shell with the favicon linked right after its charset declaration. */
export function linkFavicon(html: string, href: string): string {
  if (html.includes('rel="icon"')) return html
  const link = `<link rel="icon" type="image/x-icon" href="${href}">`
  return html.replace(/(<meta charset="[^"]*">)/, `$1${link}`)
}

export default defineNuxtModule({
  meta: { name: 'skivra-spa-index' },
  setup(_options, nuxt) {
    if (nuxt.options.dev) return
    const logger = useLogger('spa-index')
    const region = process.env.NUXT_PUBLIC_REGION ?? nuxt.options.runtimeConfig.public.region
    const favicon = regionIcons(region).ico
    nuxt.hook('nitro:init', (nitro) => {
      nitro.hooks.hook('prerender:done', async () => {
        const publicDir = nitro.options.output.publicDir
        const shell = linkFavicon(await readFile(join(publicDir, '200.html'), 'utf8'), favicon)
        for (const name of ['200.html', 'index.html', '404.html']) await writeFile(join(publicDir, name), shell)
        logger.info('index.html is the client-only shell')
      })
    })
  },
})

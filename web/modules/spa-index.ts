import { copyFile } from 'node:fs/promises'
import { join } from 'node:path'
import { defineNuxtModule, useLogger } from '@nuxt/kit'

// The desktop program (and a plain static host) answers unknown paths such as
// /file/<token> with index.html. A prerendered index.html carries the route "/"
// in its payload and the router would show the start page instead of the path
// that was asked for, so after prerendering index.html becomes the client-only
// shell (200.html), which resolves the real path in the browser.
export default defineNuxtModule({
  meta: { name: 'skivra-spa-index' },
  setup(_options, nuxt) {
    if (nuxt.options.dev) return
    const logger = useLogger('spa-index')
    nuxt.hook('nitro:init', (nitro) => {
      nitro.hooks.hook('prerender:done', async () => {
        const publicDir = nitro.options.output.publicDir
        await copyFile(join(publicDir, '200.html'), join(publicDir, 'index.html'))
        logger.info('index.html is the client-only shell')
      })
    })
  },
})

// Start-up, first of all: move the local profile's server addresses onto the
// skivra-server this page should talk to (see api/serverAddress.ts), before
// the analytics and API clients read them.
import { chooseServerOrigin, rebaseLocalAddresses } from '~~/api/serverAddress'
import { serverUrl } from '~~/bridge/desktop'
import { hasDesktopIpc } from '~~/bridge/host'

async function desktopServerOrigin(): Promise<string | null> {
  try {
    return await serverUrl()
  } catch (error) {
    console.warn('Failed to read the desktop program\u2019s server address:', error)
    return null
  }
}

export default defineNuxtPlugin({
  name: 'skivra:server-address',
  async setup() {
    // The synchronous test: a browser must not wait for the bridge module here.
    const desktop = hasDesktopIpc()
    const origin = chooseServerOrigin({
      page: window.location,
      desktop,
      // Development and test servers are not skivra-server.
      dev: import.meta.dev || import.meta.test,
      desktopOrigin: desktop ? await desktopServerOrigin() : null,
    })
    rebaseLocalAddresses(useRuntimeConfig().public as Record<string, unknown>, origin)
  },
})

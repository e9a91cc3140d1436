// One import list for the whole page life: the card on the home page and
// the import dialog show the same uploads, and uploads keep running while
// the dialog is closed. The list follows the current workspace.
import { importHooks } from '~~/api/hooks'
import { sessionServices } from '~~/api/services'
import { readItem, STORAGE_KEYS } from '~~/api/storage'
import { useUserStore } from '~~/api/user'
import { createImporter, type Importer } from './importer'
import { importApi } from './importApi'
import { putWithProgress } from './uploadPut'

export function useImportSession(): Importer {
  const nuxtApp = useNuxtApp()
  const holder = nuxtApp as unknown as { _skivraImport?: Importer }
  if (holder._skivraImport) return holder._skivraImport
  const config = useRuntimeConfig()
  const user = useUserStore()
  const importer = createImporter({
    region: normalizeRegion(config.public.region),
    api: importApi,
    put: putWithProgress,
    store: () => sessionServices().store(),
    signedIn: () => Boolean(readItem(STORAGE_KEYS.jwtToken, sessionServices().store())),
    track: (event, properties) => sessionServices().analytics.track(event, properties),
    log: (message, error) => sessionServices().log(message, error),
    kept: (upload) => importHooks.uploaded.run(upload),
  })
  holder._skivraImport = importer
  nuxtApp.runWithContext(() =>
    watch(
      () => user.currentWorkspaceToken,
      (workspace) => importer.restore(workspace),
      { immediate: true },
    ),
  )
  return importer
}

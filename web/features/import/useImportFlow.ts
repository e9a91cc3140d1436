// What the import card does with the user's actions: picked or dropped
// files are screened (one toast for all that were left out), and an order
// ends on the first file's transcript, in the upload-limit dialog, or in
// the credit warning with the way to buy more.
import { h } from 'vue'
import { importHooks } from '~~/api/hooks'
import { planPurchase } from '~~/api/planPurchase'
import { sessionServices } from '~~/api/services'
import { useUserStore } from '~~/api/user'
import SubmittedFiles from './components/SubmittedFiles.vue'
import { importApi } from './importApi'
import type { OrderOutcome, SubmittedFile, UploadFile } from './importer'
import { formatDuration, MAX_FILES, sizeLimitText } from './rules'
import { watchSubmission, type FileState } from './submissionWatch'
import { useImportSession } from './useImportSession'

export type UploadLimit = Extract<OrderOutcome, { kind: 'upload_limit' }>

const CREDIT_TOAST_MS = 8000

export function useImportFlow(options: { close?: () => void } = {}) {
  const importer = useImportSession()
  const toasts = useToasts()
  const { t } = useI18n()
  const localePath = useLocalePath()
  const router = useRouter()
  const user = useUserStore()
  const region = normalizeRegion(useRuntimeConfig().public.region)
  const services = sessionServices()
  const uploadLimit = ref<UploadLimit | null>(null)

  const go = (path: string, query?: Record<string, string>) =>
    router.push({ path: localePath(path), query }).catch((error) => services.log('Navigation failed', error))

  function rejectionText(count: number): string {
    const limit = sizeLimitText(region)
    const sizeLimit =
      limit.kind === 'single'
        ? limit.limit
        : t('import.splitLimit', { audioLimit: limit.audio, videoLimit: limit.video })
    return t('import.rejected', { count, sizeLimit, countLimit: MAX_FILES })
  }

  /** Files from the picker or a drop; a guest is sent to sign-in instead. */
  function add(files: UploadFile[], source: 'picker' | 'drop') {
    if (!user.getJwtToken()) {
      void services.openLogin()
      return
    }
    const { rejected } = importer.addFiles(files, source)
    if (rejected.length)
      toasts.add({ color: 'error', icon: 'i-lucide-circle-x', title: rejectionText(rejected.length) })
  }

  function watchStatus(files: SubmittedFile[]) {
    const id = `import-status-${files[0]!.token}`
    const states = reactive<Record<string, FileState>>(Object.fromEntries(files.map((f) => [f.token, 'pending'])))
    const links = Object.fromEntries(files.map((f) => [f.token, localePath(`/file/${encodeURIComponent(f.token)}`)]))
    toasts.add({
      id,
      title: t('import.submitted', { count: files.length }),
      description: () => h(SubmittedFiles, { files, states, links }),
      color: 'info',
      icon: 'i-lucide-upload',
      duration: 0,
    })
    const watch_ = watchSubmission({
      tokens: files.map((f) => f.token),
      ask: importApi.batchStatus,
      onUpdate(next, settled) {
        Object.assign(states, next)
        if (settled) toasts.update(id, { color: 'success', icon: 'i-lucide-circle-check', duration: 0 })
      },
      log: (message, error) => services.log(message, error),
    })
    // Closing the toast ends the watch.
    let shown = false
    const stopClosing = watch(
      () => toasts.toasts.value.find((toast) => toast.id === id)?.open,
      (open) => {
        if (open) shown = true
        else if (shown) {
          watch_.stop()
          stopClosing()
        }
      },
    )
  }

  function ordered(files: SubmittedFile[]) {
    importHooks.ordered.run().catch((error) => services.log('Reloading the lists failed', error))
    if (files.length >= 2) watchStatus(files)
    options.close?.()
    if (files[0]) void go(`/file/${encodeURIComponent(files[0].token)}`, { view: 'transcript', tab: 'chat' })
    void user.initUser(true)
  }

  async function shortOfCredit(required: number, balance: number) {
    toasts.add({
      color: 'warning',
      icon: 'i-lucide-triangle-alert',
      duration: CREDIT_TOAST_MS,
      title: t('import.creditsTitle'),
      description: t('import.creditsBody', { required: formatDuration(required), balance: formatDuration(balance) }),
    })
    const purchase = region === 'us' ? null : planPurchase()
    if (!purchase) {
      options.close?.()
      await go(region === 'us' ? '/settings/workspace/billing' : '/upgrade')
      return
    }
    if (await purchase()) {
      options.close?.()
      await submit()
    }
  }

  async function submit() {
    const outcome = await importer.submit()
    if (outcome.kind === 'ordered') ordered(outcome.files)
    else if (outcome.kind === 'upload_limit') uploadLimit.value = outcome
    else if (outcome.kind === 'credits') await shortOfCredit(outcome.required, outcome.balance)
  }

  return { importer, region, add, submit, uploadLimit, go }
}

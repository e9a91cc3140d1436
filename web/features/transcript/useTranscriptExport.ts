// Runs transcript exports for a component: one at a time, the file to the
// desktop save dialog or a browser download, the outcome as a toast.
import { sessionServices } from '../../api/services'
import { saveExportFile } from '../../bridge/desktop'
import { isDesktop } from '../../bridge/host'
import { runExport, type ExportRequest, type ExportServices } from './exportFile'

function download(body: Blob, filename: string) {
  const url = URL.createObjectURL(body)
  const link = document.createElement('a')
  link.href = url
  link.download = filename
  link.rel = 'noopener'
  document.body.append(link)
  link.click()
  link.remove()
  // The download has taken the bytes once the click returned; give the browser a moment anyway.
  setTimeout(() => URL.revokeObjectURL(url), 1000)
}

function exportServices(): ExportServices {
  const { api, log } = sessionServices()
  return {
    async fetchExport(query) {
      const url = new URL('/api/audio/export', api.baseURL)
      for (const [key, value] of Object.entries(query)) url.searchParams.set(key, value)
      const response = await fetch(url, { headers: api.sessionHeaders() })
      if (response.status !== 200) throw new Error(`http status: ${response.status}`)
      return {
        contentType: response.headers.get('content-type') ?? '',
        disposition: response.headers.get('content-disposition'),
        body: await response.blob(),
      }
    },
    isDesktop,
    saveToDesktop: saveExportFile,
    download,
    log,
  }
}

export function useTranscriptExport() {
  const { t } = useI18n()
  const toasts = useToasts()
  const exporting = ref(false)

  async function exportTranscript(request: ExportRequest): Promise<boolean> {
    if (exporting.value) return false
    exporting.value = true
    try {
      const outcome = await runExport(exportServices(), request)
      if (outcome.kind === 'saved') {
        toasts.add({ title: t('transcript.export.saved'), description: outcome.path, color: 'success' })
      } else if (outcome.kind === 'failed') {
        toasts.add({ title: t('transcript.export.failed'), color: 'error' })
      }
      return outcome.kind === 'saved' || outcome.kind === 'downloaded'
    } finally {
      exporting.value = false
    }
  }

  return { exporting, exportTranscript }
}

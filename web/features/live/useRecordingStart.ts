// The "Record" action for a component: starts a live recording with the
// page's toasts, router and analytics, and says while a start runs.
import { ref } from 'vue'
import { sessionServices } from '../../api/services'
import {
  recordingPath,
  startRealtimeRecording,
  type StartMeta,
  type StartOptions,
  type StartToast,
} from './startRecording'

export function useRecordingStart() {
  const starting = ref(false)
  const toasts = useToasts()
  const { t } = useI18n()
  const localePath = useLocalePath()

  const toast = (message: StartToast) => {
    switch (message.kind) {
      case 'alreadyRunning':
        return toasts.add({ title: t('live.toast.alreadyRunning'), color: 'info' })
      case 'notAvailable':
        return toasts.add({ title: t('live.toast.notAvailable'), color: 'error' })
      case 'captureFailed':
        return toasts.add({ title: message.message, color: 'error' })
      case 'startFailed':
        return toasts.add({ title: message.message || t('live.toast.startFailed'), color: 'error' })
    }
  }

  function start(options: StartOptions | null = null, meta: StartMeta = {}) {
    const services = sessionServices()
    return startRealtimeRecording(
      {
        api: services.api,
        analytics: services.analytics,
        log: services.log,
        toast,
        openRecording: (token) => navigateTo(localePath(recordingPath(token))),
      },
      starting,
      options,
      meta,
    )
  }

  return { starting, start }
}

import { createToastQueue, type Toast, type ToastQueue } from '~/utils/toastQueue'

/**
 * The application-wide toast queue (`toasts`, `add`, `update`, `remove`,
 * `clear`). Its list is the state the kit's toaster renders.
 */
export function useToasts(): ToastQueue {
  const nuxtApp = useNuxtApp()
  const holder = nuxtApp as unknown as { _skivraToasts?: ToastQueue }
  holder._skivraToasts ??= createToastQueue(
    useState<Toast[]>('toasts', () => []),
    { tick: () => nextTick() },
  )
  return holder._skivraToasts
}

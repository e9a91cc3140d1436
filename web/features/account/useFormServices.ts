import type { FormServices } from './formServices'
import { sessionServices } from '~~/api/services'
import { useUserStore } from '~~/api/user'

/** What the settings forms need: the API client, toasts by message key and a user reload. */
export function useFormServices(): FormServices {
  const { t } = useI18n()
  const toasts = useToasts()
  const user = useUserStore()
  return {
    // Looked up per call: the client is set up by a plugin (and replaced by tests).
    get api() {
      return sessionServices().api
    },
    notify: (key, color) => void toasts.add({ title: t(key), color }),
    reloadUser: () => user.initUser(true),
  }
}

// What the forms of the profile and preference pages share: the services
// they call (API client, toasts by message key, user reload) and how a call's
// transport failure is taken. Each form lives in its own file beside this one,
// without its markup; texts are message keys the cards turn into toasts.
import type { ApiClient, ApiReply } from '../../api/client'

export type Notice = 'success' | 'error'

export interface FormServices {
  api: Pick<ApiClient, 'get' | 'put' | 'request'>
  notify(messageKey: string, color: Notice): void
  /** Loads the signed-in user again (forced). */
  reloadUser(): Promise<unknown>
}

export const UPDATE_FAILED = 'settings.updateFailed'

/** Runs one call; null when it failed in transport (the client has shown its own toast). */
export async function send<T>(call: () => Promise<ApiReply<T>>): Promise<ApiReply<T> | null> {
  try {
    return await call()
  } catch {
    return null
  }
}

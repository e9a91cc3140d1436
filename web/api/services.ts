// What the session needs from the running application, handed in once at
// start-up by the API plugin (tests hand in doubles).
import type { Analytics } from '../app/analytics/facility'
import type { ApiClient } from './client'
import type { KeyValueStore } from './storage'

export interface SessionServices {
  api: ApiClient
  analytics: Pick<Analytics, 'track' | 'identify' | 'clear'>
  /** Navigates to the localised sign-in page. */
  openLogin(): unknown
  store(): KeyValueStore | undefined
  log(...args: unknown[]): void
}

let current: SessionServices | null = null

export function provideSessionServices(services: SessionServices): void {
  current = services
}

export function sessionServices(): SessionServices {
  if (!current) throw new Error('The session services are not set up yet')
  return current
}

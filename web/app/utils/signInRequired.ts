// Pages that only make sense for a signed-in user: without one their forms
// would show empty values and end in failed saves.
import { stripLocaleSegment } from './externalPages'

export function needsSignIn(path: string, localeCodes: readonly string[]): boolean {
  const bare = stripLocaleSegment(path, localeCodes)
  return bare === '/settings' || bare.startsWith('/settings/')
}

// Pages that only make sense for a signed-in user: the account and workspace
// settings, whose forms would otherwise show empty values and end in failed
// saves. The desktop settings are about this computer and need no account.
import { stripLocaleSegment } from './externalPages'

export function needsSignIn(path: string, localeCodes: readonly string[]): boolean {
  const bare = stripLocaleSegment(path, localeCodes)
  if (bare === '/settings/desktop' || bare.startsWith('/settings/desktop/')) return false
  // Accepting an invitation needs the invited account.
  if (bare === '/invite') return true
  return bare === '/settings' || bare.startsWith('/settings/')
}

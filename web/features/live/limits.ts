// The plan's longest recording: a live recording ends by itself when its
// recorded seconds reach it.
import type { LiveLimitsState } from '../../api/liveRecording'

export function reachedLimit(limits: LiveLimitsState | null | undefined, seconds: number): boolean {
  const limit = limits?.max_duration_seconds
  return typeof limit === 'number' && limit > 0 && seconds >= limit
}

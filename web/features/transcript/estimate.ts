// When a transcription in progress should be done: the audio length at the
// configured processing speed from the record's last change, on a whole minute.

export const DEFAULT_ESTIMATE_SPEED = 30
const MINUTE_MS = 60_000

export interface EstimateSource {
  length?: number | null
  created_at?: string | null
  updated_at?: string | null
}

export interface CompletionEstimate {
  at: Date
  /** Whole minutes from now, at least 1. */
  minutes: number
}

/** Seconds of audio processed per second; 30 when the setting is missing or not positive. */
export function estimateSpeed(configured: unknown): number {
  const speed = Number(configured)
  return Number.isFinite(speed) && speed > 0 ? speed : DEFAULT_ESTIMATE_SPEED
}

function validTime(iso: string | null | undefined): number | null {
  if (!iso) return null
  const ms = new Date(iso).getTime()
  return Number.isNaN(ms) ? null : ms
}

export function completionEstimate(
  record: EstimateSource,
  configuredSpeed: unknown,
  now: number,
): CompletionEstimate | null {
  const length = record.length
  if (typeof length !== 'number' || !(length > 0)) return null
  const from = validTime(record.updated_at) ?? validTime(record.created_at)
  if (from === null) return null
  const done = from + Math.ceil((length / estimateSpeed(configuredSpeed)) * 1000)
  const onMinute = Math.ceil(done / MINUTE_MS) * MINUTE_MS
  return { at: new Date(onMinute), minutes: Math.max(1, Math.ceil((onMinute - now) / MINUTE_MS)) }
}

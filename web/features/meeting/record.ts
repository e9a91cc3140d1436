// The meeting record as "/api/audio/single" delivers it, and the rules read
// straight off it: live or not, which results are there, the shown title.

export interface Sentence {
  /** Milliseconds from the start of the audio. */
  start_time: number
  end_time: number
  /** "Unknown" when the speaker is not known. */
  speaker_id: string
  text: string
}

export type SharingLevel = 'public' | 'workspace' | 'private'

export interface AudioMeta {
  token: string
  name?: string | null
  created_at?: string | null
  updated_at?: string | null
  /** Seconds. */
  length?: number | null
  payed?: boolean
  status?: number | null
  file_url?: string | null
  permission?: SharingLevel | null
  extra?: { kind?: string; recording_status?: string } | null
}

export interface AudioPermission {
  can_view: boolean
  can_edit: boolean
}

export interface OutlineItem {
  /** Milliseconds. */
  start_time: number
  title: string
  text: string
  depth?: number | null
}

export interface Insight {
  insight_title: string
  insight_content: string
}

export interface CalendarParticipant {
  display_name?: string | null
  email?: string | null
  person_token?: string | null
}

export interface CalendarEvent {
  title?: string | null
  start_at?: string | null
  end_at?: string | null
  participants?: CalendarParticipant[] | null
}

export interface AudioSingleReply {
  meta: AudioMeta
  permission?: Partial<AudioPermission> | null
  speaker_alias?: Record<string, string> | null
  calendar_event?: CalendarEvent | null
  sentences?: Sentence[] | null
  truncated?: number | null
  summary?: string | null
  cascading_summary?: OutlineItem[] | null
  insights?: Insight[] | null
}

/** The status bits of a record. */
export const STATUS_TRANSCRIBED = 1
export const STATUS_INSIGHTS_DONE = 8

/** The service's code for a record the caller may not see. */
export const CODE_NO_ACCESS = 2006

export function isLiveRecord(meta: AudioMeta | null | undefined): boolean {
  return meta?.extra?.kind === 'notepad' && meta.extra.recording_status === 'recording'
}

export function hasInsightsDone(meta: AudioMeta | null | undefined): boolean {
  return ((meta?.status ?? 0) & STATUS_INSIGHTS_DONE) !== 0
}

/** Only top-level chapters are shown. */
export function topLevelOutline(outline: OutlineItem[] | null): OutlineItem[] {
  return (outline ?? []).filter((item) => !item.depth)
}

/** `created_at` as 2-digit date and 24-hour time in the given locale; empty for no date. */
export function formatCreated(iso: string | null | undefined, locale: string): string {
  const date = iso ? new Date(iso) : null
  if (!date || Number.isNaN(date.getTime())) return ''
  return new Intl.DateTimeFormat(locale, {
    year: '2-digit',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  }).format(date)
}

/**
 * The shown title: the trimmed name, else `untitled` with the creation time
 * (the caller's localised "New Recording {datetime}").
 */
export function displayTitle(
  meta: AudioMeta | null | undefined,
  locale: string,
  untitled: (datetime: string) => string,
): string {
  const name = meta?.name?.trim()
  if (name) return name
  return untitled(formatCreated(meta?.created_at, locale))
}

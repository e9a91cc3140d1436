// The chips above the tabs: the folders holding the meeting, its date and
// who took part.
import type { FolderMembership } from '../../api/meetingLibrary'
import type { CalendarParticipant } from './record'

const DAY_MS = 24 * 60 * 60 * 1000

/** The folder chip: null for "Add to folder", else the last folder added and how many others. */
export function folderChip(memberships: readonly FolderMembership[]): { name: string; others: number } | null {
  const last = memberships.at(-1)
  return last ? { name: last.name, others: memberships.length - 1 } : null
}

/** The date chip: short month and day beyond a day from now, else the 12-hour time. */
export function dateChipLabel(iso: string | null | undefined, now: number, locale: string): string {
  const date = iso ? new Date(iso) : null
  if (!date || Number.isNaN(date.getTime())) return ''
  const near = Math.abs(date.getTime() - now) <= DAY_MS
  const format: Intl.DateTimeFormatOptions = near
    ? { hour: 'numeric', minute: '2-digit', hour12: true }
    : { month: 'short', day: 'numeric' }
  return new Intl.DateTimeFormat(locale, format).format(date)
}

/** "date · start ~ end" of a calendar event, times on a 24-hour clock. */
export function eventSpan(startIso: string | null | undefined, endIso: string | null | undefined, locale: string) {
  const start = startIso ? new Date(startIso) : null
  if (!start || Number.isNaN(start.getTime())) return ''
  const time = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
  const day = new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' }).format(start)
  const end = endIso ? new Date(endIso) : null
  const times = end && !Number.isNaN(end.getTime()) ? `${time.format(start)} ~ ${time.format(end)}` : time.format(start)
  return `${day} · ${times}`
}

export const participantName = (p: CalendarParticipant | undefined) => p?.display_name || p?.email || '—'

/** The participants chip as a message key and its values. */
export function participantsChip(participants: readonly CalendarParticipant[]): {
  key: string
  values: Record<string, string | number>
} {
  if (participants.length === 0) return { key: 'meeting.facts.me', values: {} }
  const name = participantName(participants[0])
  if (participants.length === 1) return { key: 'meeting.facts.meAndOne', values: { name } }
  return { key: 'meeting.facts.meAndMore', values: { name, count: participants.length - 1 } }
}

// The records of the meeting library as the service sends them, and the small
// rules every list shares: when an item is transcribing, how a title, a
// duration and a time show, and how icons are normalised.

export interface MeetingItem {
  token: string
  filename?: string | null
  created_at?: string | null
  updated_at?: string | null
  length?: number | null
  payed?: boolean
  status?: number | null
  summary?: string | null
  creator_name?: string | null
  creator_email?: string | null
  creator_avatar?: string | null
  meeting_title?: string | null
  meeting_start_at?: string | null
  meeting_end_at?: string | null
}

export type FolderScope = 'my' | 'workspace' | 'teamspace'

export const ICON_COLORS = [
  'neutral',
  'red',
  'amber',
  'lime',
  'emerald',
  'cyan',
  'blue',
  'violet',
  'fuchsia',
  'rose',
] as const
export type IconColor = (typeof ICON_COLORS)[number]

export interface IconData {
  type: 'icon' | 'emoji'
  icon: { color: IconColor; name: string }
  emoji: string
}

export interface Folder {
  token: string
  name: string
  scope: FolderScope
  teamspace_token?: string | null
  icon_data: IconData
}

export interface FolderMapping {
  token: string
  audio_token: string
  folder_token: string
  created_at?: string
  folder: Folder
}

export interface Teamspace {
  token: string
  name: string
  icon_data: IconData
  role?: 'owner' | 'member' | string
  created_at?: string
}

export interface Company {
  token: string
  display_name?: string | null
  domain?: string | null
  people_count?: number
  last_seen_at?: string | null
  people?: Person[]
}

export interface Person {
  token: string
  display_name?: string | null
  email?: string | null
  company?: { display_name?: string | null; domain?: string | null } | null
  last_seen_at?: string | null
}

export interface Member {
  token?: string
  user_token?: string
  name?: string | null
  email?: string | null
  avatar?: string | null
  role?: string
}

/** Status bit: the transcription finished. */
export const STATUS_TRANSCRIBED = 1

/** Paid for, and the service has not finished the transcript yet. */
export function isTranscribing(item: Pick<MeetingItem, 'payed' | 'status'>): boolean {
  return item.payed === true && ((item.status ?? 0) & STATUS_TRANSCRIBED) === 0
}

/** Appends the items whose token the list does not hold yet, in their order. */
export function appendNew<T extends { token: string }>(list: readonly T[], page: readonly T[]): T[] {
  const seen = new Set(list.map((i) => i.token))
  const added: T[] = []
  for (const item of page) {
    if (seen.has(item.token)) continue
    seen.add(item.token)
    added.push(item)
  }
  return [...list, ...added]
}

/** The list's key of a space: "my", "workspace" or "teamspace:<token>". */
export function spaceKey(scope: FolderScope, teamspaceToken?: string | null): string {
  return scope === 'teamspace' ? `teamspace:${teamspaceToken ?? ''}` : scope
}

export const TEAMSPACE_ICON_NAMES = ['group', 'briefcase', 'building', 'bulb', 'coffee', 'planet', 'rocket', 'star']
export const FOLDER_ICON_NAMES = ['folder', 'folder-open', 'archive', 'book', 'cloud', 'microphone', 'music', 'star']

export type IconOwner = 'teamspace' | 'folder'

export function isIconColor(value: unknown): value is IconColor {
  return typeof value === 'string' && (ICON_COLORS as readonly string[]).includes(value)
}

/** What any stored icon value becomes on load: a known type and colour, a name and an emoji text. */
export function normalizeIconData(raw: unknown, owner: IconOwner): IconData {
  const value = (raw && typeof raw === 'object' ? raw : {}) as {
    type?: unknown
    icon?: { color?: unknown; name?: unknown } | null
    emoji?: unknown
  }
  const icon = value.icon && typeof value.icon === 'object' ? value.icon : {}
  const name = typeof icon.name === 'string' && icon.name ? icon.name : owner === 'teamspace' ? 'group' : 'folder'
  return {
    type: value.type === 'emoji' ? 'emoji' : 'icon',
    icon: { color: isIconColor(icon.color) ? icon.color : 'neutral', name },
    emoji: typeof value.emoji === 'string' ? value.emoji : '',
  }
}

function pick<T>(list: readonly T[], random: () => number): T {
  return list[Math.min(list.length - 1, Math.floor(random() * list.length))]!
}

/** A new teamspace or folder starts with a random colour and one of its owner's icons. */
export function randomIconData(owner: IconOwner, random: () => number = Math.random): IconData {
  const names = owner === 'teamspace' ? TEAMSPACE_ICON_NAMES : FOLDER_ICON_NAMES
  return { type: 'icon', icon: { color: pick(ICON_COLORS, random), name: pick(names, random) }, emoji: '' }
}

/** Seconds as mm:ss, or hh:mm:ss from one hour on; "--:--" when unknown. */
export function formatDuration(seconds: unknown): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '--:--'
  const whole = Math.floor(seconds)
  const two = (n: number) => String(n).padStart(2, '0')
  const h = Math.floor(whole / 3600)
  const m = Math.floor((whole % 3600) / 60)
  const s = whole % 60
  return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`
}

/** A date text as a Date, or null when absent or unparsable. */
export function parseDate(value: unknown): Date | null {
  if (typeof value !== 'string' || !value) return null
  const date = new Date(value)
  return Number.isNaN(date.getTime()) ? null : date
}

/** The 2-digit hour and minute of a time, "--:--" when unknown. */
export function formatClock(value: unknown, locale: string): string {
  const date = parseDate(value)
  if (!date) return '--:--'
  return new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(date)
}

/** Short month and day, with the year only when it is not the current one. */
export function formatShortDate(date: Date, locale: string, now: Date, withTime = false): string {
  const options: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' }
  if (date.getFullYear() !== now.getFullYear()) options.year = 'numeric'
  if (withTime) Object.assign(options, { hour: '2-digit', minute: '2-digit' })
  return new Intl.DateTimeFormat(locale, options).format(date)
}

/** The name shown for a meeting: its trimmed title, or the translated default with its creation time. */
export function displayTitle(
  item: Pick<MeetingItem, 'filename' | 'created_at'>,
  locale: string,
  untitled: (datetime: string) => string,
): string {
  const name = (item.filename ?? '').trim()
  if (name) return name
  const date = parseDate(item.created_at)
  const datetime = date
    ? new Intl.DateTimeFormat(locale, {
        year: '2-digit',
        month: '2-digit',
        day: '2-digit',
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
        hourCycle: 'h23',
      }).format(date)
    : ''
  return untitled(datetime).trim()
}

/** The first letter of the first non-blank text, upper-cased. */
export function initialOf(...candidates: Array<string | null | undefined>): string {
  for (const text of candidates) {
    const trimmed = text?.trim()
    if (trimmed) return [...trimmed][0]!.toLocaleUpperCase()
  }
  return ''
}

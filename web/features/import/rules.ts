// What the import accepts and how it shows things: file types, sizes per
// region, the ten-file list, the transcription languages each region offers,
// and the size and duration texts of the list.
import type { Region } from '../../app/utils/region'

export const MAX_FILES = 10

export const ACCEPTED_EXTENSIONS = ['wav', 'mp3', 'mp4', 'm4a', 'wma', 'aac', 'ogg', 'amr', 'flac', 'webm'] as const

/** The file picker's filter. */
export const PICKER_ACCEPT = ACCEPTED_EXTENSIONS.map((extension) => `.${extension}`).join(',')

const MIB = 1024 * 1024
const LARGE_LIMIT_MB = 2048
const AUDIO_LIMIT_MB = 512

/** What a file needs to know about itself; a restored entry has no contents. */
export interface PickedFile {
  readonly name: string
  readonly size: number
  readonly type: string
}

export type RejectReason = 'unsupported_extension' | 'file_count_limit' | 'file_size_limit'

/** The text after the last dot, lower-cased; null for a name without a dot. */
export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf('.')
  return dot === -1 ? null : name.slice(dot + 1).toLowerCase()
}

export function isAcceptedExtension(extension: string | null): boolean {
  return extension !== null && (ACCEPTED_EXTENSIONS as readonly string[]).includes(extension)
}

/** Video, and every file in region "us", may be larger than audio elsewhere. */
export function sizeLimitMb(region: Region, extension: string | null): number {
  return region === 'us' || extension === 'mp4' ? LARGE_LIMIT_MB : AUDIO_LIMIT_MB
}

export function isTooLarge(file: PickedFile, region: Region): boolean {
  return file.size > sizeLimitMb(region, extensionOf(file.name)) * MIB
}

export interface Screening<F extends PickedFile> {
  accepted: F[]
  rejected: Array<{ file: F; reason: RejectReason }>
}

/** Sorts picked files into those that join a list of `held` items and those that do not, in order. */
export function screenFiles<F extends PickedFile>(files: readonly F[], held: number, region: Region): Screening<F> {
  const result: Screening<F> = { accepted: [], rejected: [] }
  for (const file of files) {
    let reason: RejectReason | null = null
    if (!isAcceptedExtension(extensionOf(file.name))) reason = 'unsupported_extension'
    else if (held + result.accepted.length >= MAX_FILES) reason = 'file_count_limit'
    else if (isTooLarge(file, region)) reason = 'file_size_limit'
    if (reason) result.rejected.push({ file, reason })
    else result.accepted.push(file)
  }
  return result
}

/** The size limits as the rejection toast names them. */
export function sizeLimitText(
  region: Region,
): { kind: 'single'; limit: string } | { kind: 'split'; audio: string; video: string } {
  return region === 'us'
    ? { kind: 'single', limit: '2G' }
    : { kind: 'split', audio: `${AUDIO_LIMIT_MB} MB`, video: '2G' }
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < MIB) return `${Math.round(bytes / 1024)} KB`
  return `${(bytes / MIB).toFixed(1)} MB`
}

/** Hours, minutes and seconds, leaving out leading zero units: "1h 0m 5s", "2m 30s", "0s". */
export function formatDuration(totalSeconds: number): string {
  const whole = Math.max(0, Math.round(Number.isFinite(totalSeconds) ? totalSeconds : 0))
  const hours = Math.floor(whole / 3600)
  const minutes = Math.floor((whole % 3600) / 60)
  const seconds = whole % 60
  if (hours) return `${hours}h ${minutes}m ${seconds}s`
  if (minutes) return `${minutes}m ${seconds}s`
  return `${seconds}s`
}

export const LANGUAGE_STORAGE_KEY = 'audio_preferred_language'

const CHINESE_VARIANTS = [
  'sichuan',
  'shandong',
  'hunan',
  'ningxia',
  'guangxi',
  'jiangxi',
  'yunnan',
  'guizhou',
  'gansu',
  'tianjin',
  'dongbei',
  'shaanxi',
  'henan',
  'shanxi',
  'hubei',
].map((variant) => `zh-CN-${variant}`)

export const LANGUAGES: Record<Region, { primary: readonly string[]; more: readonly string[] }> = {
  us: {
    primary: ['auto', 'en', 'de', 'fr', 'es'],
    more: ['it', 'nl', 'ga', 'sv', 'fi', 'da', 'nb'],
  },
  cn: {
    primary: ['zh-CN', 'en', 'zh-CN+en', 'zh-CN-yueyu', 'ja'],
    more: [
      ...CHINESE_VARIANTS,
      ...['ko', 'ru', 'de', 'es', 'pt', 'th', 'ms', 'it', 'hi', 'tl', 'vi', 'id', 'fr', 'kz', 'ar'],
    ],
  },
}

/** The stored choice when this region offers it, else the region's first language. */
export function initialLanguage(region: Region, stored: string | null): string {
  const { primary, more } = LANGUAGES[region]
  return stored && (primary.includes(stored) || more.includes(stored)) ? stored : primary[0]!
}

/** 0 lets the service count the speakers; 1 to 10 fix the number. */
export const SPEAKER_CHOICES = Array.from({ length: 11 }, (_, count) => count)

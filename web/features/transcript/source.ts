// What the transcript view reads and calls: the meeting page's store
// satisfies this as it is, so the view needs no import of the page.
import { UNKNOWN_SPEAKER, type TimedLine, type TranscriptRow } from './rows'

export interface TranscriptRecord {
  token: string
  name?: string | null
  length?: number | null
  created_at?: string | null
  updated_at?: string | null
}

export interface TranscriptSource {
  readonly token: string | null
  readonly audioMeta: TranscriptRecord | null
  readonly audioSentences: readonly TimedLine[] | null
  readonly audioSentencesTruncated: number | null
  readonly audioSpeakerAlias: Readonly<Record<string, string>>
  readonly displaySentences: readonly TranscriptRow[]
  readonly editableSentences: TimedLine[]
  readonly editMode: boolean
  readonly savingSentences: boolean
  readonly mergeSpeakers: boolean
  readonly canEdit: boolean
  readonly isLiveRecording: boolean
  readonly currentTime: number
  readonly pendingScrollToTime: number | null
  seekTo(seconds: number): void
  clearPendingScroll(): void
  startEdit(): void
  cancelEdit(): void
  setEditableText(index: number, text: string): void
  saveEditedSentences(): Promise<boolean>
  setSpeakerAlias(speakerId: string, name: string): Promise<boolean>
  setMergeSpeakers(on: boolean): void
  generateConsistentColor(speakerId: string): string
  reportPaywall(): void
}

type Translate = (key: string, values?: Record<string, unknown>) => string

/** A speaker's shown name: the alias, else "Speaker {id}"; the unknown speaker is "Unknown". */
export function speakerLabel(speakerId: string, aliases: Readonly<Record<string, string>>, t: Translate): string {
  if (speakerId === UNKNOWN_SPEAKER) return t('transcript.unknown')
  return aliases[speakerId] || t('transcript.speaker', { id: speakerId })
}

/** Free-plan preview limits: whole minutes shown in the banner and in the export warning. */
export const truncatedMinutes = (seconds: number) => Math.round(seconds / 60)
export const exportedMinutes = (seconds: number) => Math.floor(seconds / 60)
/** The longest file the paid plan transcribes, in hours. */
export const proHours = (region: 'us' | 'cn') => (region === 'cn' ? 5 : 8)

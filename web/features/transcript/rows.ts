// The transcript's rows as the view sees them: a row is a sentence or a
// merged block of one speaker's sentences, each span clickable on its own.
import { formatClock } from '../../app/utils/clock'

export interface TimedLine {
  /** Milliseconds. */
  start_time: number
  end_time: number
  speaker_id: string
  text: string
}

export interface TranscriptRow extends TimedLine {
  /** The member sentences of a merged block; absent for a plain sentence. */
  sentences?: TimedLine[]
}

/** The speaker whose id is not known; never renamed. */
export const UNKNOWN_SPEAKER = 'Unknown'

/** The spans a row shows: its member sentences, or itself. */
export const spansOf = (row: TranscriptRow): TimedLine[] => row.sentences ?? [row]

/** Whether a line is being played at `seconds`. */
export function isPlaying(line: TimedLine, seconds: number): boolean {
  const ms = seconds * 1000
  return line.start_time <= ms && ms < line.end_time
}

/**
 * The played line at `seconds`: the row holding it and the line's start, or
 * null between lines. Rows are in time order, so this is a binary search.
 */
export function playingAt(rows: readonly TranscriptRow[], seconds: number): { index: number; start: number } | null {
  const ms = seconds * 1000
  let low = 0
  let high = rows.length
  while (low < high) {
    const middle = (low + high) >> 1
    if (rows[middle]!.start_time <= ms) low = middle + 1
    else high = middle
  }
  const index = low - 1
  const line = index >= 0 ? spansOf(rows[index]!).find((span) => isPlaying(span, seconds)) : undefined
  return line ? { index, start: line.start_time } : null
}

/** The row to show for an outline time: the first that ends after it, else the last; -1 for none. */
export function rowIndexForTime(rows: readonly TimedLine[], ms: number): number {
  const index = rows.findIndex((row) => row.end_time > ms)
  return index >= 0 ? index : rows.length - 1
}

/** The clipboard text: one line per row, label, start time and text. */
export function transcriptText(rows: readonly TimedLine[], label: (speakerId: string) => string): string {
  return rows.map((row) => `${label(row.speaker_id)} ${formatClock(row.start_time / 1000)} ${row.text}`).join('\n')
}

export type TextPart = { speaker: string } | { text: string }

// Summaries name speakers as 发言人 and a number, with or without a space.
const SPEAKER_MENTION = /发言人\s*(\d+)/gu

/** Splits a summary text at every speaker mention, so each can be shown as that speaker's chip. */
export function splitSpeakerMentions(text: string): TextPart[] {
  const parts: TextPart[] = []
  let at = 0
  for (const match of text.matchAll(SPEAKER_MENTION)) {
    if (match.index > at) parts.push({ text: text.slice(at, match.index) })
    parts.push({ speaker: match[1]! })
    at = match.index + match[0].length
  }
  if (at < text.length) parts.push({ text: text.slice(at) })
  return parts
}

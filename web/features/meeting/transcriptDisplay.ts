// What the transcript shows: same-speaker runs merged into blocks while the
// joined text stays under the length limit, and speaker chip colours.
import type { Sentence } from './record'

/** A run of one speaker's sentences shown as one row. */
export interface MergedBlock {
  start_time: number
  end_time: number
  speaker_id: string
  text: string
  sentences: Sentence[]
}

/** A block grows only while its joined text stays shorter than this. */
export const MERGE_LIMIT = 500

const LATIN_OR_DIGIT = /[\p{Script=Latin}\p{Nd}]/u

/** Joins two texts; a blank only between a Latin letter or digit on both sides, so CJK runs on unbroken. */
export function joinTexts(first: string, second: string): string {
  const left = first.trimEnd()
  const right = second.trimStart()
  const blank = LATIN_OR_DIGIT.test(left.slice(-1)) && LATIN_OR_DIGIT.test([...right][0] ?? '')
  return blank ? `${left} ${right}` : left + right
}

export function mergeSentences(sentences: readonly Sentence[]): MergedBlock[] {
  const blocks: MergedBlock[] = []
  for (const sentence of sentences) {
    const last = blocks.at(-1)
    if (last && last.speaker_id === sentence.speaker_id && last.text.length + sentence.text.length < MERGE_LIMIT) {
      last.text = joinTexts(last.text, sentence.text)
      last.end_time = sentence.end_time
      last.sentences.push(sentence)
    } else {
      blocks.push({ ...sentence, sentences: [sentence] })
    }
  }
  return blocks
}

/** Fixed chip colours of speakers 0 to 15 (the palette's 500 shades); speaker 6 has none. */
export const FIXED_COLOURS: Readonly<Record<string, string>> = {
  '0': '#6366f1', // indigo
  '1': '#f97316', // orange
  '2': '#ec4899', // pink
  '3': '#0ea5e9', // sky
  '4': '#22c55e', // green
  '5': '#06b6d4', // cyan
  '7': '#a855f7', // purple
  '8': '#f43f5e', // rose
  '9': '#f59e0b', // amber
  '10': '#8b5cf6', // violet
  '11': '#14b8a6', // teal
  '12': '#10b981', // emerald
  '13': '#d946ef', // fuchsia
  '14': '#eab308', // yellow
  '15': '#ef4444', // red
}

/**
 * Chip colours by speaker id: fixed for the known ids, else made once from a
 * random 24-bit number mixed with the id and kept for the life of the store.
 */
export function createSpeakerColours(random: () => number = Math.random) {
  const made = new Map<string, string>()
  return (speakerId: string): string => {
    const fixed = FIXED_COLOURS[speakerId]
    if (fixed) return fixed
    let colour = made.get(speakerId)
    if (!colour) {
      const idValue = Number.parseInt(speakerId, 10)
      const mixed = (Math.floor(random() * 0x1000000) ^ (Number.isNaN(idValue) ? 0 : idValue)) & 0xffffff
      colour = `#${mixed.toString(16).padStart(6, '0')}`
      made.set(speakerId, colour)
    }
    return colour
  }
}

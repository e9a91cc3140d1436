// Live captions: finished words of the speech stream are gathered until a
// speaker changes or a word ends a sentence; what is not yet a sentence is
// shown as a partial caption.

/** A word of a `Results` message; times in seconds. */
export interface StreamWord {
  word?: string
  punctuated_word?: string
  start?: number
  end?: number
  confidence?: number
  speaker?: number | string
}

/** A transcript entry: a finished sentence or a partial caption. Times in milliseconds. */
export interface LiveSentence {
  start_time: number
  end_time: number
  speaker_id: string
  text: string
}

// Final punctuation, then only closing quotes or brackets.
const SENTENCE_END = /[.!?。！？…]+["'”’）)\]】」』]*$/u

function wordText(word: StreamWord): string {
  return (word.punctuated_word || word.word || '').trim()
}

export function endsSentence(word: StreamWord): boolean {
  return SENTENCE_END.test(wordText(word))
}

/** The speaker number plus one, as text; anything that is not a non-negative integer as it is. */
export function speakerId(speaker: StreamWord['speaker']): string {
  const number = typeof speaker === 'string' && /^\d+$/.test(speaker) ? Number(speaker) : speaker
  if (typeof number === 'number' && Number.isInteger(number) && number >= 0) return String(number + 1)
  return String(speaker ?? '')
}

function milliseconds(seconds: unknown): number {
  return typeof seconds === 'number' && Number.isFinite(seconds) ? Math.max(0, Math.round(seconds * 1000)) : 0
}

/** One entry per run of consecutive words of the same speaker. */
export function wordsToEntries(words: StreamWord[]): LiveSentence[] {
  const entries: LiveSentence[] = []
  let run: StreamWord[] = []
  const close = () => {
    if (run.length === 0) return
    entries.push({
      start_time: milliseconds(run[0]!.start),
      end_time: milliseconds(run[run.length - 1]!.end),
      speaker_id: speakerId(run[0]!.speaker),
      text: run.map(wordText).filter(Boolean).join(' '),
    })
    run = []
  }
  for (const word of words) {
    if (run.length > 0 && speakerId(word.speaker) !== speakerId(run[0]!.speaker)) close()
    run.push(word)
  }
  close()
  return entries
}

export interface Assembled {
  sentences: LiveSentence[]
  partials: LiveSentence[]
}

/** The words of one stream that are finished but do not yet form a sentence. */
export class SentenceAssembler {
  private buffer: StreamWord[] = []

  /** Finished words: the sentences they complete and the rest as partials. */
  final(words: StreamWord[]): Assembled {
    const sentences: LiveSentence[] = []
    for (const word of words) {
      const last = this.buffer[this.buffer.length - 1]
      if (last && speakerId(last.speaker) !== speakerId(word.speaker)) sentences.push(...this.flush())
      this.buffer.push(word)
      if (endsSentence(word)) sentences.push(...this.flush())
    }
    return { sentences, partials: wordsToEntries(this.buffer) }
  }

  /** Provisional words: shown after the buffered finished words. */
  interim(words: StreamWord[]): LiveSentence[] {
    return wordsToEntries([...this.buffer, ...words])
  }

  /** Everything buffered as sentences; the buffer is emptied. */
  flush(): LiveSentence[] {
    const entries = wordsToEntries(this.buffer)
    this.buffer = []
    return entries
  }
}

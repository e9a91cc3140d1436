// The desktop recording file: a WAV file assembled from the 16-bit chunks the
// capture received. Chunks are kept as they arrived and joined only when the
// file is built, so a long recording is never copied into one buffer twice.

export const WAV_HEADER_BYTES = 44

/** The 44-byte header of a 16-bit PCM WAV file holding `dataBytes` of samples. */
export function wavHeader(dataBytes: number, sampleRate: number, channels: number): ArrayBuffer {
  const header = new ArrayBuffer(WAV_HEADER_BYTES)
  const view = new DataView(header)
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i))
  }
  ascii(0, 'RIFF')
  view.setUint32(4, 36 + dataBytes, true)
  ascii(8, 'WAVE')
  ascii(12, 'fmt ')
  view.setUint32(16, 16, true)
  view.setUint16(20, 1, true)
  view.setUint16(22, channels, true)
  view.setUint32(24, sampleRate, true)
  view.setUint32(28, sampleRate * channels * 2, true)
  view.setUint16(32, channels * 2, true)
  view.setUint16(34, 16, true)
  ascii(36, 'data')
  view.setUint32(40, dataBytes, true)
  return header
}

/** Collects non-empty chunks and their format until the file is built. */
export class WavAssembler {
  private chunks: Int16Array<ArrayBuffer>[] = []
  private samples = 0
  private sampleRate = 16000
  private channels = 1

  get sampleCount() {
    return this.samples
  }

  /** Keeps a chunk; an empty one changes nothing, not even the format. */
  add(chunk: Int16Array<ArrayBuffer>, sampleRate: number, channels: number) {
    if (chunk.length === 0) return
    this.chunks.push(chunk)
    this.samples += chunk.length
    if (sampleRate > 0) this.sampleRate = sampleRate
    if (channels > 0) this.channels = channels
  }

  /** The WAV file of everything kept so far, or null when nothing was; the kept chunks are given up. */
  build(): Blob | null {
    if (this.samples === 0) return null
    const parts: BlobPart[] = [wavHeader(this.samples * 2, this.sampleRate, this.channels), ...this.chunks]
    this.chunks = []
    this.samples = 0
    return new Blob(parts, { type: 'audio/wav' })
  }
}

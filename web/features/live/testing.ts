// Doubles for the live recording tests: a WebSocket driven by the test and a
// capture whose chunks and levels the test sends.
import type { Capture, CaptureSourceName } from './capture'
import { Listeners } from './listeners'

export class FakeSocket extends EventTarget {
  static last: FakeSocket | null = null
  readyState = 0
  binaryType = 'blob'
  sent: unknown[] = []
  onopen: (() => void) | null = null
  onmessage: ((event: { data: unknown }) => void) | null = null
  onerror: (() => void) | null = null
  onclose: (() => void) | null = null
  /** Whether `close()` ends the socket at once (a service answering CloseStream would). */
  closesOnRequest = true

  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {
    super()
    FakeSocket.last = this
  }

  send(data: unknown) {
    if (this.readyState !== 1) throw new Error('not open')
    this.sent.push(data)
  }

  close() {
    if (this.readyState === 3) return
    this.readyState = 3
    this.onclose?.()
    this.dispatchEvent(new Event('close'))
  }

  open() {
    this.readyState = 1
    this.onopen?.()
  }

  receive(message: unknown) {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) })
  }

  /** The text messages sent, parsed. */
  controls(): string[] {
    return this.sent.filter((item) => typeof item === 'string').map((item) => JSON.parse(item as string).type)
  }

  binaries(): Int16Array[] {
    return this.sent.filter((item): item is Int16Array => item instanceof Int16Array)
  }
}

export function fakeCapture(sources: CaptureSourceName[] = ['system', 'microphone']) {
  const pcm = new Listeners<[Int16Array]>()
  const levels = new Listeners<[CaptureSourceName, number]>()
  const muted: Array<[CaptureSourceName, boolean]> = []
  let recording: Blob | null = new Blob([new Uint8Array(48)], { type: 'audio/wav' })
  const capture = {
    sources: sources.map((source) => ({ source, label: source, stream: null })),
    mixedStream: null,
    mimeType: 'audio/wav',
    stopped: 0,
    muteFails: false,
    buildRecordingBlob: () => {
      const file = recording
      recording = null
      return file
    },
    onPcm16: (listener: (samples: Int16Array) => void) => pcm.add(listener),
    onSourceVolume: (listener: (source: CaptureSourceName, level: number) => void) => levels.add(listener),
    async setSourceMuted(source: CaptureSourceName, on: boolean) {
      if (capture.muteFails) throw new Error('mute refused')
      muted.push([source, on])
    },
    stop() {
      capture.stopped += 1
      pcm.clear()
      levels.clear()
    },
  }
  return {
    capture: capture as typeof capture & Capture,
    chunk: (samples: number[]) => pcm.emit(Int16Array.from(samples)),
    level: (source: CaptureSourceName, level: number) => levels.emit(source, level),
    muted,
    listening: () => pcm.size,
  }
}

// The capture object the live recording consumes, whichever way the audio
// is captured: natively by the desktop program (both the computer's sound and
// the microphone) or by the browser (the microphone only).
import { isDesktop } from '../../bridge/host'

export type CaptureSourceName = 'system' | 'microphone'

export interface CaptureSource {
  source: CaptureSourceName
  /** Sent to the service when a session starts; data, not an interface text. */
  label: string
  stream: MediaStream | null
}

type Unsubscribe = () => void

export interface Capture {
  sources: CaptureSource[]
  /** The browser's mix of all sources; null for the desktop capture. */
  mixedStream: MediaStream | null
  mimeType: string
  /** The desktop recording file; a second call gives null. */
  buildRecordingBlob?: () => Blob | null
  onPcm16?: (listener: (samples: Int16Array) => void) => Unsubscribe
  onPcm?: (listener: (samples: Float32Array) => void) => Unsubscribe
  onSourceVolume: (listener: (source: CaptureSourceName, level: number) => void) => Unsubscribe
  setSourceMuted: (source: CaptureSourceName, muted: boolean) => Promise<void> | void
  stop: () => Promise<void> | void
}

/** A capture failure with a text meant for the user as it is. */
export class RealtimeCaptureError extends Error {
  constructor(
    message: string,
    readonly userMessage: string,
  ) {
    super(message)
    this.name = 'RealtimeCaptureError'
  }
}

export interface PrepareOptions {
  /** Stop a native capture left running by an earlier life of this page. */
  recoverStaleCapture: boolean
}

/** Desktop capture in the desktop host, else the browser's microphone. */
export async function prepareCapture(options: PrepareOptions): Promise<Capture> {
  const desktop = await isDesktop().catch(() => false)
  if (desktop) {
    const { prepareDesktopAudioCapture } = await import('./desktopCapture')
    return prepareDesktopAudioCapture(options)
  }
  const { prepareBrowserCapture } = await import('./browserCapture')
  return prepareBrowserCapture()
}

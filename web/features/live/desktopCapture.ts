// The desktop capture: the program mixes the computer's sound and the
// microphone natively and sends 20 ms chunks as `audio-chunk` events. This
// module turns them into samples for the stream, levels for the meters and,
// at the end, the WAV recording. Loaded only in the desktop host.
import {
  audioCaptureStatus,
  onAudioChunk,
  setAudioSourceMuted,
  startAudioCapture,
  stopAudioCapture,
  type AudioChunk,
} from '../../bridge/desktop'
import type { Capture, CaptureSourceName, PrepareOptions } from './capture'
import { Listeners } from './listeners'
import { decodePcm16, pcm16ToFloat } from './pcm'
import { WavAssembler } from './wav'

/** The program's refusal text when a capture is already running. */
const ALREADY_RUNNING = 'Audio capture already running'
/** Time the program needs to release the devices after a stop. */
export const STALE_CAPTURE_PAUSE_MS = 150

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

async function startNative(recoverStaleCapture: boolean) {
  const status = await audioCaptureStatus().catch(() => null)
  if (status?.running && recoverStaleCapture) {
    await stopAudioCapture().catch(() => null)
    await pause(STALE_CAPTURE_PAUSE_MS)
  }
  try {
    await startAudioCapture()
  } catch (error) {
    if (!recoverStaleCapture || !failureText(error).includes(ALREADY_RUNNING)) throw error
    await stopAudioCapture().catch(() => null)
    await pause(STALE_CAPTURE_PAUSE_MS)
    await startAudioCapture()
  }
}

export async function prepareDesktopAudioCapture({ recoverStaleCapture }: PrepareOptions): Promise<Capture> {
  await startNative(recoverStaleCapture)

  const recording = new WavAssembler()
  const pcm16 = new Listeners<[Int16Array]>()
  const floats = new Listeners<[Float32Array]>()
  const volumes = new Listeners<[CaptureSourceName, number]>()
  let stopped = false

  const receive = (chunk: AudioChunk) => {
    if (stopped) return
    const samples = decodePcm16(chunk.data)
    recording.add(samples, chunk.sample_rate, chunk.channels)
    pcm16.emit(samples)
    if (floats.size > 0) floats.emit(pcm16ToFloat(samples))
    volumes.emit('system', chunk.source_volumes?.system ?? 0)
    volumes.emit('microphone', chunk.source_volumes?.microphone ?? 0)
  }
  // Chunks sent before this listener is in place are not received.
  let unlisten: () => void
  try {
    unlisten = await onAudioChunk(receive)
  } catch (error) {
    // Without the listener nobody would ever stop the native capture.
    await stopAudioCapture().catch(() => null)
    throw error
  }

  return {
    sources: [
      { source: 'system', label: '系统音频', stream: null },
      { source: 'microphone', label: '麦克风', stream: null },
    ],
    mixedStream: null,
    mimeType: 'audio/wav',
    buildRecordingBlob: () => recording.build(),
    onPcm16: (listener) => pcm16.add(listener),
    onPcm: (listener) => floats.add(listener),
    onSourceVolume: (listener) => volumes.add(listener),
    async setSourceMuted(source, muted) {
      await setAudioSourceMuted(source, muted)
    },
    async stop() {
      stopped = true
      await stopAudioCapture().catch(() => null)
      unlisten()
      pcm16.clear()
      floats.clear()
      volumes.clear()
    },
  }
}

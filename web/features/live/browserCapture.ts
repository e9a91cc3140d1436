// The browser capture: the microphone only, through a Web Audio mixer that
// gives the recorder one stream, the meters a level per source and muting a
// gain per source.
import { RealtimeCaptureError, type Capture, type CaptureSource, type CaptureSourceName } from './capture'
import { Listeners } from './listeners'

export const LEVEL_INTERVAL_MS = 80
const FFT_SIZE = 512
/** Speech rarely reaches full scale; this gain makes ordinary speech fill the meter. */
const LEVEL_GAIN = 3.8
const RECORDER_FORMATS = ['audio/webm;codecs=opus', 'audio/webm', 'audio/ogg;codecs=opus', 'audio/ogg', 'audio/mp4']

export const UNSUPPORTED_BROWSER = 'Realtime recording is not supported in this browser'
export const MICROPHONE_UNSUPPORTED = 'Microphone capture is not supported in this browser'
export const MICROPHONE_DENIED_TEXT =
  'Microphone permission was denied. Please allow microphone access in your browser settings and try again.'

/** Level of analyser bytes: root mean square around the centre, scaled and capped at 1. */
export function levelOf(bytes: Uint8Array): number {
  if (bytes.length === 0) return 0
  let sum = 0
  for (const byte of bytes) {
    const value = (byte - 128) / 128
    sum += value * value
  }
  return Math.min(1, Math.sqrt(sum / bytes.length) * LEVEL_GAIN)
}

export function recorderFormat(isSupported: ((type: string) => boolean) | undefined): string {
  return RECORDER_FORMATS.find((type) => isSupported?.(type)) ?? 'audio/webm'
}

async function openMicrophone(): Promise<MediaStream> {
  const media = globalThis.navigator?.mediaDevices
  if (!media?.getUserMedia) throw new Error(MICROPHONE_UNSUPPORTED)
  try {
    return await media.getUserMedia({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    })
  } catch (error) {
    const name = (error as { name?: string } | null)?.name
    if (name === 'NotAllowedError' || name === 'PermissionDeniedError') {
      throw new RealtimeCaptureError('Microphone permission denied', MICROPHONE_DENIED_TEXT)
    }
    throw error
  }
}

interface MixedSource {
  source: CaptureSourceName
  gain: GainNode
  analyser: AnalyserNode
}

function mix(sources: CaptureSource[]) {
  const volumes = new Listeners<[CaptureSourceName, number]>()
  const AudioContextClass = globalThis.AudioContext
  if (!AudioContextClass) {
    // Without Web Audio the first microphone track is the recording; no levels.
    const track = sources[0]?.stream?.getAudioTracks()[0]
    return {
      stream: new MediaStream(track ? [track] : []),
      // Accepted, never called: there is nothing to measure.
      subscribe: (listener: (source: CaptureSourceName, level: number) => void) => volumes.add(listener),
      setMuted(source: CaptureSourceName, muted: boolean) {
        for (const entry of sources.filter((item) => item.source === source)) {
          for (const t of entry.stream?.getAudioTracks() ?? []) t.enabled = !muted
        }
      },
      stop() {},
    }
  }
  const context = new AudioContextClass()
  const destination = context.createMediaStreamDestination()
  const mixed: MixedSource[] = []
  for (const entry of sources) {
    if (!entry.stream?.getAudioTracks().length) continue
    const input = context.createMediaStreamSource(entry.stream)
    const gain = context.createGain()
    gain.gain.value = 1
    const analyser = context.createAnalyser()
    analyser.fftSize = FFT_SIZE
    analyser.smoothingTimeConstant = 0.82
    input.connect(gain)
    gain.connect(analyser)
    analyser.connect(destination)
    mixed.push({ source: entry.source, gain, analyser })
  }
  let timer: ReturnType<typeof setInterval> | null = null
  const bytes = new Uint8Array(FFT_SIZE)
  const measure = () => {
    for (const entry of mixed) {
      entry.analyser.getByteTimeDomainData(bytes)
      volumes.emit(entry.source, levelOf(bytes))
    }
  }
  const stopTimer = () => {
    if (timer !== null) clearInterval(timer)
    timer = null
  }
  return {
    stream: destination.stream,
    subscribe(listener: (source: CaptureSourceName, level: number) => void) {
      const remove = volumes.add(listener)
      timer ??= setInterval(measure, LEVEL_INTERVAL_MS)
      return () => {
        remove()
        if (volumes.size === 0) stopTimer()
      }
    },
    setMuted(source: CaptureSourceName, muted: boolean) {
      const entry = mixed.find((item) => item.source === source)
      if (entry) entry.gain.gain.value = muted ? 0 : 1
    },
    stop() {
      stopTimer()
      mixed.length = 0
      for (const track of destination.stream.getTracks()) track.stop()
      void context.close().catch(() => null)
    },
  }
}

export async function prepareBrowserCapture(): Promise<Capture> {
  const Recorder = globalThis.MediaRecorder
  if (!globalThis.navigator?.mediaDevices || !Recorder) throw new Error(UNSUPPORTED_BROWSER)
  const isTypeSupported = Recorder.isTypeSupported?.bind(Recorder)
  const microphone = await openMicrophone()
  const sources: CaptureSource[] = [{ source: 'microphone', label: 'Local microphone', stream: microphone }]
  const mixer = mix(sources)
  return {
    sources,
    mixedStream: mixer.stream,
    mimeType: recorderFormat((type) => isTypeSupported?.(type) ?? false),
    onSourceVolume: (listener) => mixer.subscribe(listener),
    setSourceMuted: (source, muted) => mixer.setMuted(source, muted),
    stop() {
      mixer.stop()
      for (const entry of sources.splice(0)) for (const track of entry.stream?.getTracks() ?? []) track.stop()
    },
  }
}

// The live caption stream: audio goes to the speech WebSocket as binary
// 16-bit PCM, `Results` come back and are assembled into sentences and
// partial captions. Stopping asks the service for its last words (Finalize,
// then CloseStream) and waits a little for them before closing.
import type { Capture } from './capture'
import { floatToPcm16, resample } from './pcm'
import { SentenceAssembler, type LiveSentence, type StreamWord } from './sentences'
import { streamRequest, type RealtimeSettings } from './streamSettings'

export const KEEP_ALIVE_MS = 10_000
/** How long a stop waits for the service's last results and its close. */
export const CLOSE_WAIT_MS = 1200
export const RECORDER_SLICE_MS = 1000
const PROCESSOR_FRAMES = 4096
export const SOCKET_ERROR = 'Deepgram WebSocket error'

export interface StreamCallbacks {
  onSentence(sentences: LiveSentence[]): void
  onPartial(partials: LiveSentence[]): void
  /** A piece of the browser's recording. */
  onAudioChunk(piece: Blob): void
  onError(error: unknown): void
  onClose(): void
}

/** Browser facilities, handed in by tests. */
export interface StreamEnvironment {
  WebSocket?: new (url: string, protocols: string[]) => WebSocket
  AudioContext?: new () => AudioContext
  MediaRecorder?: new (stream: MediaStream, options?: MediaRecorderOptions) => MediaRecorder
}

export interface LiveStream {
  stop(): Promise<void>
}

interface ResultsMessage {
  type?: string
  is_final?: boolean
  channel?: { alternatives?: Array<{ words?: StreamWord[] }> }
}

function parse(data: unknown): ResultsMessage | null {
  if (typeof data !== 'string') return null
  try {
    const message = JSON.parse(data) as ResultsMessage
    return message && typeof message === 'object' ? message : null
  } catch {
    return null
  }
}

/** Feeds the capture's audio to a send function; returns the function that ends the feed. */
function startFeed(
  capture: Capture,
  targetRate: number,
  send: (samples: Int16Array) => void,
  env: StreamEnvironment,
): () => void {
  if (!capture.mixedStream) {
    const unsubscribe = capture.onPcm16?.((samples) => {
      if (samples.length > 0) send(samples)
    })
    return () => unsubscribe?.()
  }
  const Context = env.AudioContext ?? globalThis.AudioContext
  if (!Context) return () => {}
  const context = new Context()
  const input = context.createMediaStreamSource(capture.mixedStream)
  const processor = context.createScriptProcessor(PROCESSOR_FRAMES, 1, 1)
  // The processor only runs while connected to the speakers; a gain of 0 keeps it silent.
  const silence = context.createGain()
  silence.gain.value = 0
  processor.onaudioprocess = (event) => {
    const samples = event.inputBuffer.getChannelData(0)
    send(floatToPcm16(resample(samples, context.sampleRate, targetRate)))
  }
  input.connect(processor)
  processor.connect(silence)
  silence.connect(context.destination)
  return () => {
    processor.onaudioprocess = null
    input.disconnect()
    processor.disconnect()
    silence.disconnect()
    void context.close().catch(() => null)
  }
}

function startRecorder(capture: Capture, onPiece: (piece: Blob) => void, env: StreamEnvironment) {
  const Recorder = env.MediaRecorder ?? globalThis.MediaRecorder
  if (!capture.mixedStream || !Recorder) return null
  const recorder = new Recorder(capture.mixedStream, { mimeType: capture.mimeType })
  recorder.ondataavailable = (event) => {
    if (event.data && event.data.size > 0) onPiece(event.data)
  }
  recorder.start(RECORDER_SLICE_MS)
  return recorder
}

/** Stops a recorder; the promise settles once its last piece has been delivered. */
function stopRecorder(recorder: MediaRecorder | null): Promise<void> {
  if (!recorder || recorder.state === 'inactive') return Promise.resolve()
  return new Promise((resolve) => {
    recorder.addEventListener('stop', () => resolve(), { once: true })
    recorder.stop()
  })
}

/**
 * Opens the stream for a capture. Failures (no token, a socket that cannot
 * open or breaks) are reported through `onError`; the capture is then stopped
 * and `onClose` called, as on every end of the stream.
 */
export function openLiveStream(
  settings: RealtimeSettings,
  capture: Capture,
  callbacks: StreamCallbacks,
  env: StreamEnvironment = {},
): LiveStream {
  const assembler = new SentenceAssembler()
  let socket: WebSocket | null = null
  let keepAlive: ReturnType<typeof setInterval> | null = null
  let endFeed: (() => void) | null = null
  let recorder: MediaRecorder | null = null
  let stopping = false
  let closed = false

  const isOpen = () => socket !== null && socket.readyState === 1
  const sendJson = (message: object) => {
    if (isOpen()) socket!.send(JSON.stringify(message))
  }

  function quiet() {
    if (keepAlive !== null) clearInterval(keepAlive)
    keepAlive = null
    endFeed?.()
    endFeed = null
  }

  function flushSentences() {
    const rest = assembler.flush()
    if (rest.length > 0) callbacks.onSentence(rest)
    callbacks.onPartial([])
  }

  async function finish() {
    if (closed) return
    closed = true
    try {
      socket?.close()
    } catch {
      // Already closed.
    }
    await capture.stop()
    callbacks.onClose()
  }

  function receive(data: unknown) {
    const message = parse(data)
    if (message?.type !== 'Results') return
    const words = message.channel?.alternatives?.[0]?.words ?? []
    if (words.length === 0) return
    if (message.is_final) {
      const { sentences, partials } = assembler.final(words)
      if (sentences.length > 0) callbacks.onSentence(sentences)
      callbacks.onPartial(partials)
    } else {
      callbacks.onPartial(assembler.interim(words))
    }
  }

  // Socket closed without our stop: end everything now, keep what was heard.
  function brokenOff() {
    if (stopping || closed) return
    quiet()
    flushSentences()
    void stopRecorder(recorder)
    void finish()
  }

  try {
    const request = streamRequest(settings)
    const Socket = env.WebSocket ?? globalThis.WebSocket
    socket = new Socket(request.url, request.protocols)
    socket.binaryType = 'arraybuffer'
    socket.onopen = () => {
      if (stopping) return
      endFeed = startFeed(
        capture,
        request.sampleRate,
        (samples) => {
          if (isOpen()) socket!.send(samples)
        },
        env,
      )
      keepAlive = setInterval(() => sendJson({ type: 'KeepAlive' }), KEEP_ALIVE_MS)
      recorder = startRecorder(capture, callbacks.onAudioChunk, env)
    }
    socket.onmessage = (event) => receive(event.data)
    socket.onerror = () => callbacks.onError(new Error(SOCKET_ERROR))
    socket.onclose = () => brokenOff()
  } catch (error) {
    callbacks.onError(error)
    void finish()
  }

  async function stop() {
    if (stopping || closed) return
    stopping = true
    quiet()
    await stopRecorder(recorder)
    if (isOpen()) {
      sendJson({ type: 'Finalize' })
      sendJson({ type: 'CloseStream' })
      await waitForClose(socket!)
    }
    flushSentences()
    await finish()
  }

  return { stop }
}

/** Resolves when the socket closes or the close wait has passed; results keep arriving meanwhile. */
function waitForClose(socket: WebSocket): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(done, CLOSE_WAIT_MS)
    socket.addEventListener('close', done, { once: true })
    function done() {
      clearTimeout(timer)
      socket.removeEventListener('close', done)
      resolve()
    }
  })
}

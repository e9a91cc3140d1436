// The live recording on the meeting page: attaching a started capture to the
// page (captions, levels, the seconds timer, saving), muting, detaching
// (last save, upload of the recording) and finishing the session.
import type { ApiClient } from '../../api/client'
import type {
  FinishStatus,
  LiveHost,
  LiveOperations,
  LiveSessionFactory,
  LiveSourceName,
  LiveState,
  LiveStopResult,
  LiveTranscriptEntry,
} from '../../api/liveRecording'
import { perSource } from '../../api/liveRecording'
import { captureRegistry, type CaptureRegistry } from './registry'
import { SaveScheduler } from './saveScheduler'
import { openLiveStream, type LiveStream, type StreamEnvironment } from './streamClient'

export const TIMER_TICK_MS = 250
export const TRANSCRIPTION_FAILED = 'Realtime transcription failed'

export type LiveToast = 'finishFailed' | 'finished'

export interface LiveDependencies {
  api: Pick<ApiClient, 'get' | 'post'>
  analytics: { track(event: string, properties?: Record<string, unknown>): unknown }
  log(...args: unknown[]): void
  toast(kind: LiveToast): void
  /** After a finished session: cached pages, the user's quotas and the meeting lists. */
  afterFinish(token: string): unknown
  registry?: CaptureRegistry
  /** PUT to a pre-signed address; true for a status in the 200 range. */
  upload?(url: string, file: Blob): Promise<boolean>
  stream?: StreamEnvironment
  /** Monotonic milliseconds. */
  now?(): number
}

/** What a recording leaves for the upload: the capture's file builder or the recorder's pieces. */
interface KeptRecording {
  build: (() => Blob | null) | null
  pieces: Blob[]
  type: string | null
}

interface Snapshot {
  sentences: LiveTranscriptEntry[]
  partials: LiveTranscriptEntry[]
  duration: number
}

async function putFile(url: string, file: Blob): Promise<boolean> {
  const response = await fetch(url, {
    method: 'PUT',
    headers: { 'Content-Type': file.type || 'application/octet-stream' },
    body: new File([file], 'recording', { type: file.type }),
  })
  return response.status >= 200 && response.status < 300
}

const sameSentence = (a: LiveTranscriptEntry, b: LiveTranscriptEntry) =>
  a.start_time === b.start_time &&
  a.end_time === b.end_time &&
  String(a.speaker_id) === String(b.speaker_id) &&
  a.text === b.text

/** Partials as the service keeps them: speaker id → text, the later of a speaker winning. */
export function partialsBySpeaker(partials: LiveTranscriptEntry[]): Record<string, string> {
  const out: Record<string, string> = {}
  for (const partial of partials) {
    const text = partial.text.trim()
    if (text) out[partial.speaker_id] = text
  }
  return out
}

export function createLiveSessions(deps: LiveDependencies): LiveSessionFactory {
  const registry = deps.registry ?? captureRegistry
  const upload = deps.upload ?? putFile
  const now = deps.now ?? (() => performance.now())

  return (state: LiveState, host: LiveHost): LiveOperations => {
    let stream: LiveStream | null = null
    let liveToken: string | null = null
    let sessionToken: string | null = null
    let muteSource: ((source: LiveSourceName, muted: boolean) => Promise<void> | void) | null = null
    let recording: KeptRecording | null = null
    let unsubscribeLevels: (() => void) | null = null
    let timer: ReturnType<typeof setInterval> | null = null
    let saver: SaveScheduler | null = null
    /** A detach whose finish failed: its upload is used by the next finish of that record. */
    let unfinished: { token: string; result: LiveStopResult } | null = null

    const recordLength = () => host.meta.value?.length ?? 0

    function raiseDuration(seconds: number) {
      if (host.duration.value < seconds) host.duration.value = seconds
      const meta = host.meta.value
      if (meta && (meta.length ?? 0) < seconds) host.meta.value = { ...meta, length: seconds }
    }

    function snapshot(): Snapshot {
      return {
        sentences: [...(host.sentences.value ?? [])],
        partials: [...state.livePartials.value],
        duration: Math.max(host.duration.value, recordLength(), state.liveRecordedSeconds.value),
      }
    }

    async function persist(token: string, shot: Snapshot) {
      const reply = await deps.api.post('/api/live/persist', {
        audio_token: token,
        sentences: shot.sentences
          .filter((s) => s.text.trim())
          .map(({ start_time, end_time, speaker_id, text }) => ({ start_time, end_time, speaker_id, text })),
        partials: partialsBySpeaker(shot.partials),
        duration: shot.duration,
      })
      if (reply.code !== 0) deps.log('persist live transcript failed', reply.code, reply.msg)
    }

    function liveSnapshot(): Snapshot {
      return { ...snapshot(), duration: Math.max(host.duration.value, recordLength()) }
    }

    function ensureSaver() {
      saver ??= new SaveScheduler(
        () => (liveToken ? persist(liveToken, liveSnapshot()) : Promise.resolve()),
        (error) => deps.log('persist live transcript failed', error),
      )
      return saver
    }

    function addSentence(sentence: LiveTranscriptEntry) {
      const text = sentence.text.trim()
      if (!text) return
      const entry = { ...sentence, text }
      const kept = host.sentences.value ?? []
      if (kept.some((other) => sameSentence(other, entry))) return
      host.sentences.value = [...kept, entry].sort((a, b) => a.start_time - b.start_time || a.end_time - b.end_time)
      const seconds = Math.ceil(entry.end_time / 1000)
      raiseDuration(seconds)
      if (state.liveRecordedSeconds.value < seconds) state.liveRecordedSeconds.value = seconds
    }

    function startTimer() {
      const base = Math.max(host.duration.value, recordLength(), state.liveRecordedSeconds.value)
      const started = now()
      state.liveRecordedSeconds.value = base
      timer = setInterval(() => {
        const seconds = base + Math.floor((now() - started) / 1000)
        state.liveRecordedSeconds.value = seconds
        raiseDuration(seconds)
      }, TIMER_TICK_MS)
    }

    function startLiveTranscriptStream(token: string) {
      if (stream || liveToken === token) {
        ensureSaver()
        return
      }
      const entry = registry.takePending(token)
      if (!entry) return
      const { capture } = entry
      liveToken = token
      sessionToken = entry.sessionToken
      state.liveLimits.value = entry.limits
      state.liveRecordingError.value = null
      state.liveSourceVolumes.value = perSource(0)
      state.liveSourceMuted.value = perSource(false)
      state.liveSourceAvailable.value = {
        microphone: capture.sources.some((s) => s.source === 'microphone'),
        system: capture.sources.some((s) => s.source === 'system'),
      }
      muteSource = (source, muted) => capture.setSourceMuted(source, muted)
      // Per attach, so that a detach still running never takes a later attach's recording.
      const kept: KeptRecording = { build: capture.buildRecordingBlob ?? null, pieces: [], type: null }
      recording = kept

      unsubscribeLevels = capture.onSourceVolume((source, level) => {
        const shown = state.liveSourceMuted.value[source] ? 0 : Math.min(1, Math.max(0, level || 0))
        state.liveSourceVolumes.value = { ...state.liveSourceVolumes.value, [source]: shown }
      })
      startTimer()
      const saves = ensureSaver()
      stream = openLiveStream(
        entry.realtime,
        capture,
        {
          onSentence(sentences) {
            sentences.forEach(addSentence)
            state.livePartials.value = []
            saves.request()
          },
          onPartial(partials) {
            state.livePartials.value = partials
            saves.request()
          },
          onAudioChunk(piece) {
            kept.pieces.push(piece)
            kept.type = capture.mimeType
          },
          onError(error) {
            deps.log('Realtime transcription failed', error)
            state.liveRecordingError.value = TRANSCRIPTION_FAILED
          },
          onClose() {
            stream = null
            registry.clearActive(token)
          },
        },
        deps.stream,
      )
    }

    /** The desktop WAV when the capture builds one, else the recorder's pieces joined. */
    function recordingFile(kept: KeptRecording | null): Blob | null {
      if (!kept) return null
      const built = kept.build?.() ?? null
      if (built) return built
      return kept.pieces.length > 0 ? new Blob(kept.pieces, { type: kept.type ?? 'audio/webm' }) : null
    }

    async function uploadRecording(token: string, file: Blob): Promise<string | null> {
      try {
        const type = file.type || 'audio/webm'
        const reply = await deps.api.get<{ upload_url?: string; upload_key?: string }>('/api/live/upload/presign', {
          query: { audio_token: token, mime_type: type },
        })
        if (reply.code !== 0 || !reply.data?.upload_url) {
          deps.log('upload live recording failed', reply.code, reply.msg)
          return null
        }
        if (!(await upload(reply.data.upload_url, file))) {
          deps.log('upload live recording failed', 'storage refused the file')
          return null
        }
        return reply.data.upload_key ?? null
      } catch (error) {
        deps.log('upload live recording failed', error)
        return null
      }
    }

    async function stopLiveTranscriptStream(): Promise<LiveStopResult> {
      const before = snapshot()
      const token = liveToken
      const session = sessionToken
      const recordedSeconds = state.liveRecordedSeconds.value
      const attached = stream
      const kept = recording
      recording = null
      stream = null
      liveToken = null
      sessionToken = null
      if (timer !== null) clearInterval(timer)
      timer = null
      unsubscribeLevels?.()
      unsubscribeLevels = null
      saver?.cancel()
      state.liveSourceVolumes.value = perSource(0)

      if (attached && token) {
        await attached.stop()
        registry.clearActive(token)
      } else if (token) {
        await registry.stopActive(token)
      }

      if (token) {
        // The last captions arrived during the stop: save what the page shows now.
        const shot = host.token.value === token ? snapshot() : before
        await ensureSaver().saveLast(() => persist(token, shot))
      }
      const file = recordingFile(kept)
      const uploadKey = file && token ? await uploadRecording(token, file) : null
      return { uploadKey, sessionToken: session, recordedSeconds }
    }

    async function setLiveSourceMuted(source: LiveSourceName, muted: boolean) {
      if (!state.liveSourceAvailable.value[source]) return
      const old = state.liveSourceMuted.value[source]
      state.liveSourceMuted.value = { ...state.liveSourceMuted.value, [source]: muted }
      if (muted) state.liveSourceVolumes.value = { ...state.liveSourceVolumes.value, [source]: 0 }
      try {
        await muteSource?.(source, muted)
        deps.analytics.track('realtime_source_toggled', {
          audio_token: liveToken ?? host.token.value,
          source,
          muted,
          available: true,
        })
      } catch (error) {
        state.liveSourceMuted.value = { ...state.liveSourceMuted.value, [source]: old }
        deps.log('Failed to toggle source', error)
      }
    }

    async function generateTitle(token: string): Promise<string | null> {
      try {
        const reply = await deps.api.post<{ title?: string }>('/api/audio/title/generate', {
          file_token: token,
          only_if_empty: true,
        })
        return reply.code === 0 ? reply.data?.title?.trim() || null : null
      } catch (error) {
        deps.log('Failed to generate realtime recording title:', error)
        return null
      }
    }

    async function finishRecording(status: FinishStatus = 'stopped_by_user') {
      const token = host.token.value
      if (state.finishing.value || !token) return
      state.finishing.value = true
      try {
        let detached = await stopLiveTranscriptStream()
        // A failed finish already consumed the recording: its upload still belongs to this session.
        if (unfinished?.token === token && !detached.uploadKey) {
          const earlier = unfinished.result
          detached = {
            uploadKey: earlier.uploadKey,
            sessionToken: detached.sessionToken ?? earlier.sessionToken,
            recordedSeconds: Math.max(detached.recordedSeconds, earlier.recordedSeconds),
          }
        }
        const body: Record<string, unknown> = {
          audio_token: token,
          upload_key: detached.uploadKey,
          status,
          duration_seconds: detached.recordedSeconds,
        }
        if (detached.sessionToken) body.session_token = detached.sessionToken
        const reply = await deps.api.post<{ name?: string | null; summary_enqueued?: boolean }>(
          '/api/live/session/finish',
          body,
        )
        if (reply.code !== 0) {
          unfinished = { token, result: detached }
          deps.toast('finishFailed')
          return
        }
        unfinished = null
        const title = reply.data?.name?.trim() ? null : await generateTitle(token)
        deps.analytics.track('realtime_session_finished', {
          audio_token: token,
          session_token: detached.sessionToken,
          status,
          duration_sec: detached.recordedSeconds,
          summary_enqueued: Boolean(reply.data?.summary_enqueued),
          sentence_count: host.sentences.value?.length ?? 0,
        })
        const meta = host.meta.value
        if (host.token.value === token && meta) {
          host.meta.value = {
            ...meta,
            ...(title ? { name: title } : {}),
            extra: { ...meta.extra, recording_status: 'finished' },
          }
        }
        deps.toast('finished')
        await deps.afterFinish(token)
      } finally {
        state.finishing.value = false
      }
    }

    return { startLiveTranscriptStream, stopLiveTranscriptStream, setLiveSourceMuted, finishRecording }
  }
}

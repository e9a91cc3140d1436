// The seam between the meeting page and the live recording. The meeting
// page's `audio` store holds the live state (so the page and its controls
// read one store); the live recording feature provides the operations that
// attach the page to a running capture, save, mute and finish. Until one is
// provided the operations do nothing and a live record shows without audio.
import { ref, type Ref } from 'vue'

export type LiveSourceName = 'microphone' | 'system'
export type PerSource<T> = Record<LiveSourceName, T>

/** A sentence or partial caption; times in milliseconds. */
export interface LiveTranscriptEntry {
  start_time: number
  end_time: number
  speaker_id: string
  text: string
}

export interface LiveLimitsState {
  max_duration_seconds?: number | null
  remaining_sessions?: number | null
  monthly_session_limit?: number | null
}

/** The live members of the `audio` store. */
export interface LiveState {
  livePartials: Ref<LiveTranscriptEntry[]>
  liveRecordingError: Ref<string | null>
  liveRecordedSeconds: Ref<number>
  liveLimits: Ref<LiveLimitsState | null>
  liveSourceVolumes: Ref<PerSource<number>>
  liveSourceMuted: Ref<PerSource<boolean>>
  liveSourceAvailable: Ref<PerSource<boolean>>
  /** A finish is running. */
  finishing: Ref<boolean>
}

export const perSource = <T>(value: T): PerSource<T> => ({ microphone: value, system: value })

export function createLiveState(): LiveState {
  return {
    livePartials: ref([]),
    liveRecordingError: ref(null),
    liveRecordedSeconds: ref(0),
    liveLimits: ref(null),
    liveSourceVolumes: ref(perSource(0)),
    liveSourceMuted: ref(perSource(false)),
    liveSourceAvailable: ref(perSource(false)),
    finishing: ref(false),
  }
}

/** Back to a page without a recording (a running finish keeps its flag). */
export function resetLiveState(state: LiveState): void {
  state.livePartials.value = []
  state.liveRecordingError.value = null
  state.liveRecordedSeconds.value = 0
  state.liveLimits.value = null
  state.liveSourceVolumes.value = perSource(0)
  state.liveSourceMuted.value = perSource(false)
  state.liveSourceAvailable.value = perSource(false)
}

/** What the live operations read and raise of the page's record. */
export interface LiveHost {
  /** The record the page shows. */
  token: Ref<string | null>
  meta: Ref<{
    token: string
    name?: string | null
    length?: number | null
    extra?: { kind?: string; recording_status?: string } | null
  } | null>
  sentences: Ref<LiveTranscriptEntry[] | null>
  /** The player's duration, seconds. */
  duration: Ref<number>
}

export interface LiveStopResult {
  uploadKey: string | null
  sessionToken: string | null
  recordedSeconds: number
}

export type FinishStatus = 'stopped_by_user' | 'duration_exceeded'

export interface LiveOperations {
  /** Attaches a started recording of this token to the page (once). */
  startLiveTranscriptStream(token: string): void
  /** Detaches: stops the stream, saves the transcript, uploads the recording. */
  stopLiveTranscriptStream(): Promise<LiveStopResult>
  setLiveSourceMuted(source: LiveSourceName, muted: boolean): Promise<void>
  finishRecording(status?: FinishStatus): Promise<void>
}

export type LiveSessionFactory = (state: LiveState, host: LiveHost) => LiveOperations

let factory: LiveSessionFactory | null = null

export function provideLiveSessions(next: LiveSessionFactory | null): void {
  factory = next
}

const inert: LiveOperations = {
  startLiveTranscriptStream() {},
  stopLiveTranscriptStream: async () => ({ uploadKey: null, sessionToken: null, recordedSeconds: 0 }),
  async setLiveSourceMuted() {},
  async finishRecording() {},
}

/** The live operations for one page's state. */
export function liveSessionFor(state: LiveState, host: LiveHost): LiveOperations {
  return factory ? factory(state, host) : inert
}

// Starting a live recording: prepare the capture, open the session at the
// service, keep the capture for the meeting page and open that page. One
// start at a time across all pages; a recording already running is shown
// instead of starting a second one.
import type { Ref } from 'vue'
import type { ApiClient } from '../../api/client'
import { prepareCapture, RealtimeCaptureError, type Capture, type PrepareOptions } from './capture'
import { captureRegistry, type CaptureRegistry, type LiveLimits } from './registry'
import type { RealtimeSettings } from './streamSettings'

export interface StartOptions {
  language?: string
}

export interface StartMeta {
  title?: string
  /** Where the start came from; not sent to the service. */
  source?: string
  calendarEventToken?: string
}

export type StartToast =
  | { kind: 'alreadyRunning' }
  | { kind: 'startFailed'; message?: string }
  | { kind: 'notAvailable' }
  | { kind: 'captureFailed'; message: string }

export interface StartDependencies {
  api: Pick<ApiClient, 'post'>
  analytics: { track(event: string, properties?: Record<string, unknown>): unknown }
  log(...args: unknown[]): void
  toast(message: StartToast): void
  /** Opens the meeting page of a recording. */
  openRecording(audioToken: string): unknown
  prepare?: (options: PrepareOptions) => Promise<Capture>
  registry?: CaptureRegistry
}

interface StartReply {
  audio_token: string
  session_token?: string | null
  realtime?: RealtimeSettings | null
  limits?: LiveLimits | null
}

/** The meeting page of a new recording: the notepad, with the transcript beside it. */
export const recordingPath = (audioToken: string) =>
  `/file/${encodeURIComponent(audioToken)}?view=notepad&tab=transcript&recording=1`

export async function startRealtimeRecording(
  deps: StartDependencies,
  starting: Ref<boolean>,
  options: StartOptions | null = null,
  meta: StartMeta = {},
): Promise<void> {
  const registry = deps.registry ?? captureRegistry
  if (starting.value || registry.isStarting) return
  const running = registry.currentToken()
  if (running) {
    deps.toast({ kind: 'alreadyRunning' })
    await deps.openRecording(running)
    return
  }
  if (!registry.beginStart()) return
  starting.value = true
  let capture: Capture | null = null
  let kept = false
  try {
    capture = await (deps.prepare ?? prepareCapture)({ recoverStaleCapture: !registry.hasCapture() })
    const body: Record<string, unknown> = {
      title: meta.title ?? '',
      realtime: true,
      sources: capture.sources.map(({ source, label }) => ({ source, label })),
    }
    if (options?.language !== undefined) body.language = options.language
    if (meta.calendarEventToken !== undefined) body.calendar_event_token = meta.calendarEventToken
    const reply = await deps.api.post<StartReply>('/api/live/session/start', body, { skipGlobalErrorToast: true })
    if (reply.code !== 0 || !reply.data?.audio_token) {
      deps.toast({ kind: 'startFailed', message: reply.msg || undefined })
      return
    }
    const data = reply.data
    if (!data.realtime) {
      deps.toast({ kind: 'notAvailable' })
      return
    }
    deps.analytics.track('realtime_session_started', {
      audio_token: data.audio_token,
      session_token: data.session_token ?? null,
      language: options?.language ?? null,
      sources: capture.sources.map((s) => s.source),
      max_duration_seconds: data.limits?.max_duration_seconds ?? null,
      remaining_sessions: data.limits?.remaining_sessions ?? null,
      monthly_session_limit: data.limits?.monthly_session_limit ?? null,
    })
    registry.registerPending({
      audioToken: data.audio_token,
      sessionToken: data.session_token ?? null,
      capture,
      realtime: data.realtime,
      limits: data.limits ?? null,
    })
    kept = true
    await deps.openRecording(data.audio_token)
  } catch (error) {
    if (error instanceof RealtimeCaptureError) deps.toast({ kind: 'captureFailed', message: error.userMessage })
    else {
      deps.log('Failed to start realtime recording', error)
      deps.toast({ kind: 'startFailed' })
    }
  } finally {
    if (capture && !kept) await Promise.resolve(capture.stop()).catch(() => null)
    registry.endStart()
    starting.value = false
  }
}

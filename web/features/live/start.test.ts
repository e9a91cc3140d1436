import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { ApiReply } from '../../api/client'
import { RealtimeCaptureError } from './capture'
import { CaptureRegistry } from './registry'
import { recordingPath, startRealtimeRecording, type StartDependencies, type StartToast } from './startRecording'
import { fakeCapture } from './testing'

const realtime = { websocket_url: 'ws://127.0.0.1:8787/v1/listen', connections: [{ token: 'st', auth_type: 'token' }] }
const started = (over: Record<string, unknown> = {}): ApiReply<unknown> => ({
  code: 0,
  msg: '',
  data: { audio_token: 'a1', session_token: 's1', realtime, limits: { max_duration_seconds: 3600 }, ...over },
})

function harness(reply: ApiReply<unknown> | Error = started(), prepare?: StartDependencies['prepare']) {
  const registry = new CaptureRegistry()
  const fake = fakeCapture()
  const toasts: StartToast[] = []
  const opened: string[] = []
  const post = vi.fn(async () => {
    if (reply instanceof Error) throw reply
    return reply
  })
  const prepareSpy = vi.fn(prepare ?? (async () => fake.capture))
  const deps: StartDependencies = {
    api: { post } as never,
    analytics: { track: vi.fn() },
    log: vi.fn(),
    toast: (message) => toasts.push(message),
    openRecording: (token) => opened.push(token),
    prepare: prepareSpy,
    registry,
  }
  return { deps, registry, fake, toasts, opened, post, prepare: prepareSpy, starting: ref(false) }
}

describe('starting a live recording', () => {
  it('sends the sources and the meta, keeps the capture pending and opens the page in the notepad', async () => {
    const h = harness()
    await startRealtimeRecording(
      h.deps,
      h.starting,
      { language: 'de' },
      {
        title: 'Standup',
        source: 'calendar_notification',
        calendarEventToken: 'ev1',
      },
    )
    expect(h.prepare).toHaveBeenCalledWith({ recoverStaleCapture: true })
    expect(h.post).toHaveBeenCalledWith(
      '/api/live/session/start',
      {
        title: 'Standup',
        language: 'de',
        realtime: true,
        sources: [
          { source: 'system', label: 'system' },
          { source: 'microphone', label: 'microphone' },
        ],
        calendar_event_token: 'ev1',
      },
      { skipGlobalErrorToast: true },
    )
    expect(h.deps.analytics.track).toHaveBeenCalledWith('realtime_session_started', {
      audio_token: 'a1',
      session_token: 's1',
      language: 'de',
      sources: ['system', 'microphone'],
      max_duration_seconds: 3600,
      remaining_sessions: null,
      monthly_session_limit: null,
    })
    expect(h.opened).toEqual(['a1'])
    expect(h.registry.currentToken()).toBe('a1')
    expect(h.fake.capture.stopped).toBe(0)
    expect(h.starting.value).toBe(false)
    expect(recordingPath('a1')).toBe('/file/a1?view=notepad&tab=transcript&recording=1')
  })

  it('leaves out what was not chosen', async () => {
    const h = harness()
    await startRealtimeRecording(h.deps, h.starting)
    expect((h.post.mock.calls[0] as unknown[])[1]).toEqual({ title: '', realtime: true, sources: expect.any(Array) })
  })

  it('two quick presses start one session', async () => {
    const h = harness()
    const other = ref(false)
    await Promise.all([startRealtimeRecording(h.deps, h.starting), startRealtimeRecording(h.deps, other)])
    expect(h.post).toHaveBeenCalledTimes(1)
    expect(h.opened).toEqual(['a1'])
  })

  it('a press while recording shows the running one instead', async () => {
    const h = harness()
    await startRealtimeRecording(h.deps, h.starting)
    await startRealtimeRecording(h.deps, h.starting)
    expect(h.post).toHaveBeenCalledTimes(1)
    expect(h.toasts).toEqual([{ kind: 'alreadyRunning' }])
    expect(h.opened).toEqual(['a1', 'a1'])
  })

  it('asks to recover a stale capture only when this page has none', async () => {
    const h = harness()
    h.registry.registerPending({
      audioToken: 'old',
      sessionToken: null,
      capture: fakeCapture().capture,
      realtime,
      limits: null,
    })
    h.registry.takePending('old')
    h.registry.clearActive('old')
    await startRealtimeRecording(h.deps, h.starting)
    expect(h.prepare).toHaveBeenLastCalledWith({ recoverStaleCapture: true })
  })

  it.each<[string, ApiReply<unknown> | Error, StartToast]>([
    [
      'a refusal with its message',
      { code: 2020, msg: 'Monthly limit reached', data: null },
      { kind: 'startFailed', message: 'Monthly limit reached' },
    ],
    ['a refusal without a message', { code: 1, msg: '', data: null }, { kind: 'startFailed', message: undefined }],
    ['a reply without stream settings', started({ realtime: null }), { kind: 'notAvailable' }],
    ['a thrown failure', new Error('offline'), { kind: 'startFailed' }],
  ])('%s stops the capture and says so', async (_, reply, toast) => {
    const h = harness(reply)
    await startRealtimeRecording(h.deps, h.starting)
    expect(h.toasts).toEqual([toast])
    expect(h.fake.capture.stopped).toBe(1)
    expect(h.registry.hasCapture()).toBe(false)
    expect(h.registry.isStarting).toBe(false)
    expect(h.opened).toEqual([])
  })

  it('a capture failure meant for the user is shown as it is', async () => {
    const h = harness(started(), async () => {
      throw new RealtimeCaptureError('Microphone permission denied', 'Allow the microphone.')
    })
    await startRealtimeRecording(h.deps, h.starting)
    expect(h.toasts).toEqual([{ kind: 'captureFailed', message: 'Allow the microphone.' }])
    expect(h.post).not.toHaveBeenCalled()
    expect(h.registry.isStarting).toBe(false)
  })
})

describe('the capture registry', () => {
  const entry = (audioToken: string) => ({
    audioToken,
    sessionToken: null,
    capture: fakeCapture().capture,
    realtime,
    limits: null,
  })

  it('moves a pending capture to active only for its token', () => {
    const registry = new CaptureRegistry()
    const first = entry('a')
    registry.registerPending(first)
    expect(registry.takePending('b')).toBeNull()
    expect(registry.takePending('a')).toBe(first)
    expect(registry.takePending('a')).toBeNull()
    expect(registry.currentToken()).toBe('a')
    registry.clearActive('b')
    expect(registry.hasCapture()).toBe(true)
    registry.clearActive()
    expect(registry.hasCapture()).toBe(false)
    expect(first.capture.stopped).toBe(0)
  })

  it('a new pending capture replaces and stops the previous one; stopping the active one stops its capture', async () => {
    const registry = new CaptureRegistry()
    const first = entry('a')
    const second = entry('b')
    registry.registerPending(first)
    registry.registerPending(second)
    expect(first.capture.stopped).toBe(1)
    registry.takePending('b')
    await registry.stopActive('a')
    expect(second.capture.stopped).toBe(0)
    await registry.stopActive()
    expect(second.capture.stopped).toBe(1)
    expect(registry.currentToken()).toBeNull()
  })

  it('admits one start at a time', () => {
    const registry = new CaptureRegistry()
    expect(registry.beginStart()).toBe(true)
    expect(registry.beginStart()).toBe(false)
    registry.endStart()
    expect(registry.beginStart()).toBe(true)
  })
})

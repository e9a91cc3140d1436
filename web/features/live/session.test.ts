import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { ApiReply } from '../../api/client'
import { createLiveState, type LiveHost } from '../../api/liveRecording'
import { createLiveSessions, partialsBySpeaker, TRANSCRIPTION_FAILED, type LiveToast } from './liveSession'
import { reachedLimit } from './limits'
import { CaptureRegistry } from './registry'
import { SAVE_WAIT_MS } from './saveScheduler'
import { CLOSE_WAIT_MS } from './streamClient'
import { FakeSocket, fakeCapture } from './testing'

const realtime = { websocket_url: 'ws://127.0.0.1:8787/v1/listen', connections: [{ token: 'st', auth_type: 'token' }] }
const ok = (data: unknown = {}): ApiReply<unknown> => ({ code: 0, msg: '', data })

const finalWords = (...words: Array<[string, number, number, number]>) => ({
  type: 'Results',
  is_final: true,
  channel: {
    alternatives: [
      { words: words.map(([w, speaker, start, end]) => ({ word: w, punctuated_word: w, speaker, start, end })) },
    ],
  },
})

function harness(options: { name?: string; replies?: Record<string, ApiReply<unknown>[]> } = {}) {
  const registry = new CaptureRegistry()
  const fake = fakeCapture()
  const calls: Array<{
    method: string
    path: string
    body?: Record<string, unknown>
    query?: Record<string, unknown>
  }> = []
  const replies = options.replies ?? {}
  const answer = (path: string) =>
    replies[path]?.shift() ?? ok(path.endsWith('presign') ? { upload_url: 'http://store/put', upload_key: 'k1' } : {})
  const api = {
    get: vi.fn(async (path: string, opts?: { query?: Record<string, unknown> }) => {
      calls.push({ method: 'GET', path, query: opts?.query })
      return answer(path)
    }),
    post: vi.fn(async (path: string, body?: Record<string, unknown>) => {
      calls.push({ method: 'POST', path, body: structuredClone(body) })
      return answer(path)
    }),
  }
  const toasts: LiveToast[] = []
  const uploads: Array<[string, Blob]> = []
  const analytics = { track: vi.fn() }
  const afterFinish = vi.fn()
  const log = vi.fn()
  let clock = 0
  const factory = createLiveSessions({
    api: api as never,
    analytics,
    log,
    toast: (kind) => toasts.push(kind),
    afterFinish,
    registry,
    upload: async (url, file) => {
      uploads.push([url, file])
      return true
    },
    stream: { WebSocket: FakeSocket as never },
    now: () => clock,
  })
  const state = createLiveState()
  const host: LiveHost = {
    token: ref('a1'),
    meta: ref({
      token: 'a1',
      name: options.name ?? '',
      length: 0,
      extra: { kind: 'notepad', recording_status: 'recording' },
    }),
    sentences: ref(null),
    duration: ref(0),
  }
  const ops = factory(state, host)
  registry.registerPending({
    audioToken: 'a1',
    sessionToken: 's1',
    capture: fake.capture,
    realtime,
    limits: { max_duration_seconds: 60 },
  })
  return {
    ops,
    state,
    host,
    fake,
    registry,
    calls,
    toasts,
    uploads,
    analytics,
    afterFinish,
    log,
    tick: (ms: number) => {
      clock += ms
      return vi.advanceTimersByTimeAsync(ms)
    },
    persists: () => calls.filter((c) => c.path === '/api/live/persist'),
  }
}

beforeEach(() => {
  vi.useFakeTimers()
  FakeSocket.last = null
})
afterEach(() => vi.useRealTimers())

describe('attaching a live recording to the page', () => {
  it('shows captions, keeps each sentence once, raises the duration and saves the transcript', async () => {
    const h = harness()
    h.ops.startLiveTranscriptStream('a1')
    expect(h.state.liveLimits.value).toEqual({ max_duration_seconds: 60 })
    expect(h.state.liveSourceAvailable.value).toEqual({ microphone: true, system: true })
    const socket = FakeSocket.last!
    socket.open()
    socket.receive(finalWords(['Hi', 0, 0, 0.5], ['there.', 0, 0.6, 2.2]))
    socket.receive(finalWords(['Hi', 0, 0, 0.5], ['there.', 0, 0.6, 2.2])) // delivered twice
    socket.receive(finalWords(['Next', 1, 2.5, 2.9]))
    expect(h.host.sentences.value).toEqual([{ start_time: 0, end_time: 2200, speaker_id: '1', text: 'Hi there.' }])
    expect(h.state.livePartials.value.map((p) => p.text)).toEqual(['Next'])
    expect(h.host.duration.value).toBe(3)
    expect(h.host.meta.value?.length).toBe(3)
    await h.tick(SAVE_WAIT_MS)
    expect(h.persists().map((c) => c.body)).toEqual([
      {
        audio_token: 'a1',
        sentences: [{ start_time: 0, end_time: 2200, speaker_id: '1', text: 'Hi there.' }],
        partials: { '2': 'Next' },
        duration: 3,
      },
    ])
  })

  it('attaches once, and not at all without a pending capture of that token', () => {
    const h = harness()
    h.ops.startLiveTranscriptStream('other')
    expect(FakeSocket.last).toBeNull()
    h.ops.startLiveTranscriptStream('a1')
    const first = FakeSocket.last
    h.ops.startLiveTranscriptStream('a1')
    expect(FakeSocket.last).toBe(first)
  })

  it('counts seconds from the larger of the known durations', async () => {
    const h = harness()
    h.host.meta.value = { ...h.host.meta.value!, length: 10 }
    h.ops.startLiveTranscriptStream('a1')
    expect(h.state.liveRecordedSeconds.value).toBe(10)
    await h.tick(2250)
    expect(h.state.liveRecordedSeconds.value).toBe(12)
    expect(h.host.duration.value).toBe(12)
  })

  it('shows levels, zero for a muted source, and a failing mute restores the button', async () => {
    const h = harness()
    h.ops.startLiveTranscriptStream('a1')
    h.fake.level('system', 1.7)
    h.fake.level('microphone', 0.4)
    expect(h.state.liveSourceVolumes.value).toEqual({ system: 1, microphone: 0.4 })
    await h.ops.setLiveSourceMuted('system', true)
    expect(h.fake.muted).toEqual([['system', true]])
    expect(h.analytics.track).toHaveBeenCalledWith('realtime_source_toggled', {
      audio_token: 'a1',
      source: 'system',
      muted: true,
      available: true,
    })
    h.fake.level('system', 0.9)
    expect(h.state.liveSourceVolumes.value.system).toBe(0)
    h.fake.capture.muteFails = true
    await h.ops.setLiveSourceMuted('microphone', true)
    expect(h.state.liveSourceMuted.value).toEqual({ system: true, microphone: false })
  })

  it('a broken stream says so and keeps what was heard', async () => {
    const h = harness()
    h.ops.startLiveTranscriptStream('a1')
    const socket = FakeSocket.last!
    socket.open()
    socket.receive(finalWords(['Half', 0, 0, 1]))
    socket.onerror?.()
    socket.close()
    await h.tick(0)
    expect(h.state.liveRecordingError.value).toBe(TRANSCRIPTION_FAILED)
    expect(h.host.sentences.value?.map((s) => s.text)).toEqual(['Half'])
    expect(h.fake.capture.stopped).toBe(1)
    expect(h.registry.hasCapture()).toBe(false)
  })
})

describe('finishing', () => {
  async function finish(h: ReturnType<typeof harness>, status?: 'duration_exceeded') {
    const done = h.ops.finishRecording(status)
    await h.tick(CLOSE_WAIT_MS)
    await done
  }

  it('closes the stream, saves, uploads, finishes, names the meeting and ends the live state', async () => {
    const h = harness({ replies: { '/api/audio/title/generate': [ok({ title: 'Planning' })] } })
    h.ops.startLiveTranscriptStream('a1')
    const socket = FakeSocket.last!
    socket.open()
    h.fake.chunk([1, 2, 3])
    socket.receive(finalWords(['Last', 0, 0, 0.8]))
    await h.tick(4000)
    await finish(h)

    expect(socket.controls()).toEqual(['Finalize', 'CloseStream'])
    expect(h.calls.map((c) => `${c.method} ${c.path}`)).toEqual([
      'POST /api/live/persist',
      'POST /api/live/persist',
      'GET /api/live/upload/presign',
      'POST /api/live/session/finish',
      'POST /api/audio/title/generate',
    ])
    const [lastSave, presign, finished, title] = h.calls.slice(1)
    expect(lastSave!.body!.sentences).toEqual([{ start_time: 0, end_time: 800, speaker_id: '1', text: 'Last' }])
    expect(presign!.query).toEqual({ audio_token: 'a1', mime_type: 'audio/wav' })
    expect(h.uploads.map(([url, file]) => [url, file.type])).toEqual([['http://store/put', 'audio/wav']])
    expect(finished!.body).toEqual({
      audio_token: 'a1',
      upload_key: 'k1',
      session_token: 's1',
      status: 'stopped_by_user',
      duration_seconds: 4,
    })
    expect(title!.body).toEqual({ file_token: 'a1', only_if_empty: true })
    expect(h.host.meta.value).toMatchObject({
      name: 'Planning',
      extra: { kind: 'notepad', recording_status: 'finished' },
    })
    expect(h.toasts).toEqual(['finished'])
    expect(h.afterFinish).toHaveBeenCalledWith('a1')
    expect(h.analytics.track).toHaveBeenCalledWith('realtime_session_finished', {
      audio_token: 'a1',
      session_token: 's1',
      status: 'stopped_by_user',
      duration_sec: 4,
      summary_enqueued: false,
      sentence_count: 1,
    })
    expect(h.fake.capture.stopped).toBe(1)
    expect(h.state.finishing.value).toBe(false)
  })

  it('a named meeting is not given a title', async () => {
    const h = harness({
      name: 'Board',
      replies: { '/api/live/session/finish': [ok({ name: 'Board', summary_enqueued: true })] },
    })
    h.ops.startLiveTranscriptStream('a1')
    await finish(h, 'duration_exceeded')
    expect(h.calls.some((c) => c.path === '/api/audio/title/generate')).toBe(false)
    expect(h.calls.find((c) => c.path === '/api/live/session/finish')!.body!.status).toBe('duration_exceeded')
    expect(h.host.meta.value?.name).toBe('Board')
  })

  it('a refused finish keeps the record live, and the next press still sends the uploaded recording', async () => {
    const h = harness({ replies: { '/api/live/session/finish': [{ code: 5000, msg: 'busy', data: null }] } })
    h.ops.startLiveTranscriptStream('a1')
    await finish(h)
    expect(h.toasts).toEqual(['finishFailed'])
    expect(h.host.meta.value?.extra?.recording_status).toBe('recording')
    expect(h.afterFinish).not.toHaveBeenCalled()

    await finish(h)
    const finishes = h.calls.filter((c) => c.path === '/api/live/session/finish').map((c) => c.body)
    expect(finishes[1]).toMatchObject({ upload_key: 'k1', session_token: 's1' })
    expect(h.uploads).toHaveLength(1)
    expect(h.host.meta.value?.extra?.recording_status).toBe('finished')
  })

  it('a failed upload finishes without a key', async () => {
    const h = harness({ replies: { '/api/live/upload/presign': [{ code: 9, msg: 'no storage', data: null }] } })
    h.ops.startLiveTranscriptStream('a1')
    await finish(h)
    expect(h.calls.find((c) => c.path === '/api/live/session/finish')!.body!.upload_key).toBeNull()
    expect(h.log).toHaveBeenCalledWith('upload live recording failed', 9, 'no storage')
  })

  it('a record that was started elsewhere finishes with duration 0 and no upload', async () => {
    const h = harness()
    await finish(h)
    expect(h.calls.map((c) => c.path)).toEqual(['/api/live/session/finish', '/api/audio/title/generate'])
    expect(h.calls[0]!.body).toEqual({
      audio_token: 'a1',
      upload_key: null,
      status: 'stopped_by_user',
      duration_seconds: 0,
    })
  })

  it('a second press while finishing is ignored', async () => {
    const h = harness()
    h.ops.startLiveTranscriptStream('a1')
    const first = h.ops.finishRecording()
    const second = h.ops.finishRecording()
    await h.tick(CLOSE_WAIT_MS)
    await Promise.all([first, second])
    expect(h.calls.filter((c) => c.path === '/api/live/session/finish')).toHaveLength(1)
  })
})

describe('saved partials', () => {
  it('map speaker ids to trimmed texts, later ones winning, empty ones left out', () => {
    const entry = (speaker_id: string, text: string) => ({ start_time: 0, end_time: 0, speaker_id, text })
    expect(partialsBySpeaker([entry('1', ' a '), entry('2', '  '), entry('1', 'b')])).toEqual({ '1': 'b' })
  })
})

describe('the longest recording', () => {
  it.each([
    [{ max_duration_seconds: 60 }, 59, false],
    [{ max_duration_seconds: 60 }, 60, true],
    [{ max_duration_seconds: 60 }, 75, true],
    [{ max_duration_seconds: 0 }, 600, false],
    [{ max_duration_seconds: null }, 600, false],
    [null, 600, false],
  ])('limits %j at %i s: %s', (limits, seconds, reached) => {
    expect(reachedLimit(limits, seconds)).toBe(reached)
  })
})

import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import type { ApiClient, ApiReply } from '../../api/client'
import { provideLiveSessions, type LiveOperations } from '../../api/liveRecording'
import { provideSessionServices } from '../../api/services'
import { MemoryStore } from '../../api/testing'
import { INSIGHT_ROUNDS, MERGE_SETTING_KEY, POLL_INTERVAL_MS, useAudioStore } from './audioStore'
import type { AudioSingleReply, Sentence } from './record'

type Reply = ApiReply<unknown> | Error
interface Call {
  path: string
  query?: Record<string, unknown>
  body?: unknown
}

const sentence = (speaker_id: string, text: string, start_time = 0): Sentence => ({
  start_time,
  end_time: start_time + 1000,
  speaker_id,
  text,
})

function record(over: Partial<AudioSingleReply> = {}, meta: Partial<AudioSingleReply['meta']> = {}): AudioSingleReply {
  return {
    meta: { token: 't1', name: 'Weekly', status: 1, payed: true, ...meta },
    permission: { can_view: true, can_edit: true },
    speaker_alias: { '1': 'Ann' },
    calendar_event: null,
    sentences: [sentence('1', 'Hello')],
    truncated: null,
    summary: 'Summary',
    cascading_summary: [],
    insights: [{ insight_title: 'I', insight_content: 'C' }],
    ...over,
  }
}

const ok = (data: unknown): ApiReply<unknown> => ({ code: 0, msg: '', data })
const refused = (code: number): ApiReply<unknown> => ({ code, msg: 'no', data: null })

function harness() {
  const calls: Call[] = []
  const replies = new Map<string, Reply[]>()
  const fallback = new Map<string, Reply>()
  async function answer(path: string, extra: Omit<Call, 'path'>) {
    calls.push({ path, ...extra })
    const next = replies.get(path)?.shift() ?? fallback.get(path) ?? ok(null)
    if (next instanceof Error) throw next
    return next
  }
  const api = {
    get: vi.fn((path: string, options?: { query?: Record<string, unknown> }) =>
      answer(path, { query: options?.query }),
    ),
    post: vi.fn((path: string, body?: unknown) => answer(path, { body })),
  } as unknown as ApiClient
  const analytics = { track: vi.fn(), identify: vi.fn(), clear: vi.fn() }
  const log = vi.fn()
  const storage = new MemoryStore()
  provideSessionServices({ api, analytics, openLogin: vi.fn(), store: () => storage, log })
  setActivePinia(createPinia())
  return {
    store: useAudioStore(),
    calls,
    analytics,
    log,
    storage,
    /** Replies for the next calls of a path, in order. */
    reply(path: string, ...next: Reply[]) {
      replies.set(path, [...(replies.get(path) ?? []), ...next])
    },
    /** The reply once the queued ones are used up. */
    always(path: string, reply: Reply) {
      fallback.set(path, reply)
    },
    fetches: () => calls.filter((c) => c.path === '/api/audio/single'),
  }
}

describe('loading and polling a record', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('asks only for what is missing, then stops once everything is there', async () => {
    const h = harness()
    h.reply('/api/audio/single', ok(record({ summary: null, cascading_summary: null, insights: null })))
    h.reply('/api/audio/single', ok(record({ sentences: [sentence('1', 'ignored')], insights: null })))
    h.always('/api/audio/single', ok(record()))
    await h.store.init('t1')
    expect(h.fetches()[0]!.query).toEqual({
      token: 't1',
      transcription: true,
      overview: true,
      outline: true,
      insight: true,
    })
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    expect(h.fetches()[1]!.query).toEqual({
      token: 't1',
      transcription: false,
      overview: true,
      outline: true,
      insight: true,
    })
    // Sentences are taken only when asked for.
    expect(h.store.audioSentences!.map((s) => s.text)).toEqual(['Hello'])
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    expect(h.fetches()[2]!.query).toEqual({
      token: 't1',
      transcription: false,
      overview: false,
      outline: false,
      insight: true,
    })
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 5)
    expect(h.fetches()).toHaveLength(3)
    expect(h.store.audioInsights).toHaveLength(1)
  })

  it('polls a complete record five more times for insights, then shows none', async () => {
    const h = harness()
    h.always('/api/audio/single', ok(record({ insights: null }, { status: 1 })))
    await h.store.init('t1')
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 20)
    expect(h.fetches()).toHaveLength(1 + INSIGHT_ROUNDS)
    expect(h.store.audioInsights).toEqual([])
  })

  it('stops at once when the status says insights are done, even without a list', async () => {
    const h = harness()
    h.always('/api/audio/single', ok(record({ insights: null }, { status: 1 | 8 })))
    await h.store.init('t1')
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 10)
    expect(h.fetches()).toHaveLength(1)
    expect(h.store.audioInsights).toBeNull()
  })

  it('keeps polling while the transcript is not there, however long', async () => {
    const h = harness()
    h.always(
      '/api/audio/single',
      ok(record({ sentences: null, summary: null, cascading_summary: null, insights: null }, { status: 0 })),
    )
    await h.store.init('t1')
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 10)
    expect(h.fetches()).toHaveLength(11)
    expect(h.store.audioMetaStatus.transcript).toBe(false)
  })

  it('shows the no-access panel on 2006 and stops polling', async () => {
    const h = harness()
    h.always('/api/audio/single', refused(2006))
    await h.store.init('t1')
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3)
    expect(h.store.audioPermissionDenied).toBe(true)
    expect(h.store.audioLoadFailed).toBe(false)
    expect(h.fetches()).toHaveLength(1)
  })

  it('a 2006 while polling also ends in the no-access panel', async () => {
    const h = harness()
    h.reply('/api/audio/single', ok(record({ summary: null })), refused(2006))
    await h.store.init('t1')
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3)
    expect(h.store.audioPermissionDenied).toBe(true)
    expect(h.fetches()).toHaveLength(2)
  })

  it('another refusal is logged and stops polling; the page keeps what it had', async () => {
    const h = harness()
    h.reply('/api/audio/single', ok(record({ summary: null })), refused(1001))
    await h.store.init('t1')
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3)
    expect(h.fetches()).toHaveLength(2)
    expect(h.store.audioMeta?.name).toBe('Weekly')
    expect(h.store.audioLoadFailed).toBe(false)
    expect(h.log).toHaveBeenCalledWith('Audio load refused', 1001, 'no')
  })

  it('a failed first fetch starts no polling and says there is nothing to show', async () => {
    const h = harness()
    h.reply('/api/audio/single', new Error('http status: 404'))
    await h.store.init('t1')
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3)
    expect(h.fetches()).toHaveLength(1)
    expect(h.store.audioLoadFailed).toBe(true)
  })

  it('a failed later fetch costs only that round', async () => {
    const h = harness()
    h.reply('/api/audio/single', ok(record({ summary: null })), new Error('offline'))
    h.always('/api/audio/single', ok(record()))
    await h.store.init('t1')
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2)
    expect(h.fetches()).toHaveLength(3)
    expect(h.store.audioSummary).toBe('Summary')
    expect(h.store.audioLoadFailed).toBe(false)
  })

  it('fetches a live record once, and polls again once it stops being live', async () => {
    const h = harness()
    const live = { extra: { kind: 'notepad', recording_status: 'recording' } }
    h.reply(
      '/api/audio/single',
      ok(record({ sentences: [], summary: null, cascading_summary: null, insights: null }, live)),
    )
    h.always('/api/audio/single', ok(record({ summary: null })))
    h.store.setTab('transcript')
    await h.store.init('t1')
    expect(h.store.isLiveRecording).toBe(true)
    expect(h.store.tab).toBe('transcript')
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3)
    expect(h.fetches()).toHaveLength(1)
    h.store.audioMeta = { ...h.store.audioMeta!, extra: { kind: 'notepad', recording_status: 'finished' } }
    await nextTick()
    expect(h.store.tab).toBe('chat')
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2)
    expect(h.fetches().length).toBeGreaterThanOrEqual(3)
  })

  it('drops the replies of a record opened before', async () => {
    const h = harness()
    let release!: (r: Reply) => void
    const slow = new Promise<Reply>((r) => (release = r))
    const api = (await import('../../api/services')).sessionServices().api
    vi.mocked(api.get).mockImplementationOnce(async () => (await slow) as ApiReply<never>)
    const first = h.store.init('old')
    h.always('/api/audio/single', ok(record({}, { token: 't2', name: 'New' })))
    await h.store.init('t2')
    release(ok(record({}, { token: 'old', name: 'Old' })))
    await first
    expect(h.store.audioMeta?.name).toBe('New')
  })

  it('sends the sidebar back to the chat when a record that is not live loads', async () => {
    const h = harness()
    h.always('/api/audio/single', ok(record()))
    h.store.setTab('transcript')
    await h.store.init('t1')
    expect(h.store.tab).toBe('chat')
  })
})

describe('live recording', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    provideLiveSessions(null)
    vi.useRealTimers()
  })

  it('attaches a live record, detaches it once it is no longer live and when the page goes; live members start empty', async () => {
    const operations: LiveOperations = {
      startLiveTranscriptStream: vi.fn(),
      stopLiveTranscriptStream: vi.fn(async () => ({ uploadKey: null, sessionToken: null, recordedSeconds: 0 })),
      setLiveSourceMuted: vi.fn(async () => {}),
      finishRecording: vi.fn(async () => {}),
    }
    const factory = vi.fn(() => operations)
    provideLiveSessions(factory)
    const h = harness()
    const live = { extra: { kind: 'notepad', recording_status: 'recording' } }
    h.reply(
      '/api/audio/single',
      ok(record({ sentences: [], summary: null, cascading_summary: null, insights: null }, live)),
    )
    h.always('/api/audio/single', ok(record()))
    await h.store.init('t1')
    expect(factory).toHaveBeenCalledTimes(1)
    expect(operations.startLiveTranscriptStream).toHaveBeenCalledWith('t1')
    expect(h.store.livePartials).toEqual([])
    expect(h.store.liveSourceAvailable).toEqual({ microphone: false, system: false })
    expect(h.store.liveLimits).toBeNull()

    const detachesBefore = vi.mocked(operations.stopLiveTranscriptStream).mock.calls.length
    h.store.audioMeta = { ...h.store.audioMeta!, extra: { kind: 'notepad', recording_status: 'finished' } }
    await nextTick()
    await vi.advanceTimersByTimeAsync(0)
    expect(operations.stopLiveTranscriptStream).toHaveBeenCalledTimes(detachesBefore + 1)
    expect(operations.startLiveTranscriptStream).toHaveBeenCalledTimes(1)

    h.store.destroy()
    expect(operations.stopLiveTranscriptStream).toHaveBeenCalledTimes(detachesBefore + 2)
  })

  it('without the live recording feature a live record still loads and its operations do nothing', async () => {
    const h = harness()
    h.always('/api/audio/single', ok(record({}, { extra: { kind: 'notepad', recording_status: 'recording' } })))
    await h.store.init('t1')
    expect(h.store.isLiveRecording).toBe(true)
    await expect(h.store.stopLiveTranscriptStream()).resolves.toEqual({
      uploadKey: null,
      sessionToken: null,
      recordedSeconds: 0,
    })
  })
})

describe('transcript display and editing', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  async function loaded(over: Partial<AudioSingleReply> = {}) {
    const h = harness()
    h.always('/api/audio/single', ok(record(over)))
    await h.store.init('t1')
    return h
  }

  it('merges by default, keeps the sentences when merging is off, and remembers the choice', async () => {
    const h = await loaded({
      sentences: [sentence('1', 'One'), sentence('1', 'two', 1000), sentence('2', 'Three', 2000)],
    })
    expect(h.store.displaySentences.map((r) => r.text)).toEqual(['One two', 'Three'])
    h.store.setMergeSpeakers(false)
    expect(h.store.displaySentences.map((r) => r.text)).toEqual(['One', 'two', 'Three'])
    expect(h.storage.getItem(MERGE_SETTING_KEY)).toBe('0')
    await h.store.init('t1')
    expect(h.store.mergeSpeakers).toBe(false)
  })

  it.each([
    [null, true],
    ['1', true],
    ['yes', true],
    ['0', false],
  ])('a stored merge setting of %j means merging %s', async (stored, on) => {
    const h = harness()
    if (stored !== null) h.storage.setItem(MERGE_SETTING_KEY, stored)
    h.store.loadLocalSettings()
    expect(h.store.mergeSpeakers).toBe(on)
  })

  it('edits unmerged copies and saves the whole list, making it the transcript', async () => {
    const h = await loaded({ sentences: [sentence('1', 'One'), sentence('1', 'two', 1000)] })
    h.store.startEdit()
    expect(h.store.displaySentences).toHaveLength(2)
    h.store.editableSentences[1]!.text = 'too'
    expect(h.store.audioSentences![1]!.text).toBe('two')
    h.reply('/api/audio/sentence/update', ok(null))
    expect(await h.store.saveEditedSentences()).toBe(true)
    const sent = h.calls.find((c) => c.path === '/api/audio/sentence/update')!.body as { sentences: Sentence[] }
    expect(sent.sentences.map((s) => s.text)).toEqual(['One', 'too'])
    expect(h.store.editMode).toBe(false)
    expect(h.store.audioSentences!.map((s) => s.text)).toEqual(['One', 'too'])
    expect(h.analytics.track).toHaveBeenCalledWith('transcript_edit_saved', {
      audio_token: 't1',
      sentence_count: 2,
      truncated: false,
      success: true,
    })
  })

  it.each<[string, Reply]>([
    ['a refusal', refused(1000)],
    ['a transport failure', new Error('http status: 500')],
  ])('after %s the edit stays open and the transcript unchanged', async (_, reply) => {
    const h = await loaded()
    h.store.startEdit()
    h.store.editableSentences[0]!.text = 'Changed'
    h.reply('/api/audio/sentence/update', reply)
    expect(await h.store.saveEditedSentences()).toBe(false)
    expect(h.store.editMode).toBe(true)
    expect(h.store.editableSentences[0]!.text).toBe('Changed')
    expect(h.store.audioSentences![0]!.text).toBe('Hello')
    expect(h.log).toHaveBeenCalled()
  })

  it('runs one save at a time', async () => {
    const h = await loaded()
    h.store.startEdit()
    const first = h.store.saveEditedSentences()
    expect(await h.store.saveEditedSentences()).toBe(false)
    await first
    expect(h.calls.filter((c) => c.path === '/api/audio/sentence/update')).toHaveLength(1)
  })

  it('cannot edit without rights, nor in the onboarding preview', async () => {
    const h = await loaded({ permission: { can_view: true, can_edit: false } })
    h.store.startEdit()
    expect(h.store.editMode).toBe(false)
    h.always('/api/audio/single', ok(record()))
    await h.store.init('t1', { preview: true })
    expect(h.store.audioPermission.can_edit).toBe(true)
    expect(h.store.canEdit).toBe(false)
    h.store.startEdit()
    expect(await h.store.setSpeakerAlias('1', 'X')).toBe(false)
    expect(h.store.editMode).toBe(false)
  })

  it('replaces the alias map with the reply, and changes nothing on a refusal', async () => {
    const h = await loaded()
    h.reply('/api/speaker_alias', ok({ speaker_alias: { '1': 'Ann', '2': 'Bo' } }), refused(1000))
    expect(await h.store.setSpeakerAlias('2', '  Bo ')).toBe(true)
    expect(h.calls.at(-1)).toEqual({
      path: '/api/speaker_alias',
      body: { token: 't1', speaker_id: '2', speaker_alias_name: 'Bo' },
    })
    expect(h.store.audioSpeakerAlias).toEqual({ '1': 'Ann', '2': 'Bo' })
    expect(await h.store.setSpeakerAlias('1', '')).toBe(false)
    expect(h.store.audioSpeakerAlias).toEqual({ '1': 'Ann', '2': 'Bo' })
  })

  it('reports the paywall once per page life', async () => {
    const h = await loaded({ truncated: 600 })
    h.store.reportPaywall()
    h.store.reportPaywall()
    expect(h.analytics.track.mock.calls.filter(([name]) => name === 'hit_paywall')).toEqual([
      ['hit_paywall', { limit_type: 'transcript_preview', limit_value: 600, audio_token: 't1', duration_sec: null }],
    ])
  })
})

describe('player and sharing', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('seeks within the audio and applies the rate to the element', async () => {
    const h = harness()
    const element = { currentTime: 0, duration: 100, playbackRate: 1, play: vi.fn(async () => {}), pause: vi.fn() }
    h.store.setAudioRef(element as unknown as HTMLAudioElement)
    h.store.setSpeed(1.5)
    h.store.setSpeed(4)
    expect(h.store.rate).toBe(1.5)
    element.playbackRate = 1
    h.store.onLoadedMetadata()
    expect([h.store.duration, element.playbackRate]).toEqual([100, 1.5])
    h.store.seekBy(-10)
    expect(element.currentTime).toBe(0)
    h.store.seekTo(95)
    h.store.seekBy(10)
    expect(element.currentTime).toBe(100)
    h.store.navigateToTranscript(42_000)
    expect([h.store.view, h.store.pendingScrollToTime, element.currentTime]).toEqual(['transcript', 42_000, 42])
  })

  it('stores the level the service returns and reports the change', async () => {
    const h = harness()
    h.always('/api/audio/single', ok(record({}, { permission: 'private' })))
    await h.store.init('t1')
    h.reply('/api/audio/share', ok({ permission: 'workspace' }))
    expect(await h.store.setPermission('workspace', 'private')).toBe(true)
    expect(h.store.audioMeta?.permission).toBe('workspace')
    h.reply('/api/audio/share', refused(1000))
    expect(await h.store.setPermission('public', 'workspace')).toBe(false)
    expect(h.store.audioMeta?.permission).toBe('workspace')
    expect(h.analytics.track).toHaveBeenLastCalledWith('share_permission_changed', {
      audio_token: 't1',
      from_permission: 'workspace',
      to_permission: 'public',
      success: false,
    })
  })
})

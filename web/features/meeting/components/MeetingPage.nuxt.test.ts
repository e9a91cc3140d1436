import { mountSuspended } from '@nuxt/test-utils/runtime'
import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient, ApiReply } from '~~/api/client'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import { useAudioStore } from '../audioStore'
import type { AudioSingleReply } from '../record'
import MeetingPage from './MeetingPage.vue'

const byId = (id: string) => `[data-testid="${id}"]`

function record(over: Partial<AudioSingleReply> = {}): AudioSingleReply {
  return {
    meta: { token: 't1', name: 'Budget review', status: 9, payed: true, created_at: '2026-03-01T10:00:00Z' },
    permission: { can_view: true, can_edit: true },
    speaker_alias: { '1': 'Ann' },
    calendar_event: null,
    sentences: [
      { start_time: 0, end_time: 4000, speaker_id: '1', text: 'We start with the budget.' },
      { start_time: 4000, end_time: 9000, speaker_id: '1', text: 'It grew.' },
      { start_time: 9000, end_time: 12_000, speaker_id: '2', text: '同意。' },
    ],
    truncated: null,
    summary: '发言人1 opened the meeting.',
    cascading_summary: [
      { start_time: 9000, title: 'Agreement', text: '发言人 2 agreed.', depth: 0 },
      { start_time: 9500, title: 'Hidden', text: 'sub-point', depth: 1 },
    ],
    insights: [{ insight_title: 'Budget', insight_content: 'It grew.' }],
    ...over,
  }
}

let original: SessionServices
let posts: Array<[string, unknown]>
let single: () => ApiReply<unknown>

beforeEach(() => {
  original = sessionServices()
  posts = []
  single = () => ({ code: 0, msg: '', data: record() })
  const api = {
    ...original.api,
    get: vi.fn(async () => single()),
    post: vi.fn(async (path: string, body: unknown) => {
      posts.push([path, body])
      if (path === '/api/speaker_alias') return { code: 0, msg: '', data: { speaker_alias: { '1': 'Ann', '2': 'Bo' } } }
      return { code: 0, msg: '', data: null }
    }),
  } as unknown as ApiClient
  provideSessionServices({ ...original, api, log: vi.fn() })
})
afterEach(() => {
  provideSessionServices(original)
  vi.restoreAllMocks()
})

async function mountPage(query: Record<string, string> = {}) {
  const search = new URLSearchParams(query).toString()
  const wrapper = await mountSuspended(MeetingPage, {
    props: { token: 't1' },
    route: `/file/t1${search ? `?${search}` : ''}`,
    attachTo: document.body,
  })
  await flushPromises()
  return wrapper
}

describe('meeting page', () => {
  it('shows the title, the overview with speaker chips, insights and top-level outline', async () => {
    const wrapper = await mountPage()
    expect(
      wrapper.find<HTMLInputElement>(`${byId('title-input')} input, input${byId('title-input')}`).element.value,
    ).toBe('Budget review')
    const overview = wrapper.find(byId('summary-overview'))
    expect(overview.find(`${byId('speaker-chip')}[data-speaker="1"]`).text()).toBe('Ann')
    expect(overview.text()).toContain('opened the meeting.')
    expect(wrapper.findAll(byId('insight-card'))).toHaveLength(1)
    const outline = wrapper.findAll(byId('outline-item'))
    expect(outline).toHaveLength(1)
    expect(outline[0]!.find(`${byId('speaker-chip')}[data-speaker="2"]`).text()).toBe('Speaker 2')
    wrapper.unmount()
  })

  it('an outline time opens the transcript at that point and seeks the player', async () => {
    const wrapper = await mountPage()
    const audio = useAudioStore()
    await wrapper.find(byId('outline-time')).trigger('click')
    await flushPromises()
    expect(audio.view).toBe('transcript')
    expect(audio.currentTime).toBe(9)
    expect(audio.pendingScrollToTime).toBeNull()
    // Merged: Ann's two sentences are one row with two spans; the played one is marked.
    const rows = wrapper.findAll(byId('transcript-row'))
    expect(rows).toHaveLength(2)
    expect(rows[0]!.findAll(byId('transcript-span'))).toHaveLength(2)
    expect(rows[1]!.find('[aria-current="true"]').text()).toBe('同意。')
    await rows[0]!.findAll(byId('transcript-span'))[1]!.trigger('click')
    expect(audio.currentTime).toBe(4)
    wrapper.unmount()
  })

  it('opens the view the query names; a record that is not live sends the sidebar back to the chat', async () => {
    const wrapper = await mountPage({ tab: 'notepad', view: 'transcript', x: '1' })
    const audio = useAudioStore()
    expect([audio.view, audio.tab]).toEqual(['notepad', 'chat'])
    expect(wrapper.find(byId('notepad')).exists()).toBe(true)
    wrapper.unmount()
  })

  it('a live record shows the recording control beside its transcript, and Stop recording finishes it', async () => {
    const live = record({ sentences: [], summary: null, cascading_summary: null, insights: null })
    live.meta = { ...live.meta, name: '', extra: { kind: 'notepad', recording_status: 'recording' } }
    single = () => ({ code: 0, msg: '', data: live })
    const wrapper = await mountPage({ view: 'notepad', tab: 'transcript' })
    const controls = wrapper.findAll(byId('live-control'))
    // One in the sidebar, one in the notepad for screens without the sidebar.
    expect(controls).toHaveLength(2)
    expect(wrapper.get(byId('meeting-sidebar')).find(byId('live-control')).exists()).toBe(true)
    // Started elsewhere: no capture is attached, so neither source can be muted.
    expect(wrapper.get(byId('live-mute-microphone')).attributes('aria-label')).toBe('Microphone unavailable')
    expect(wrapper.get(byId('live-limit')).text()).toContain('No limit')

    // From now on the service reports the record as finished.
    single = () => ({
      code: 0,
      msg: '',
      data: { ...live, meta: { ...live.meta, extra: { kind: 'notepad', recording_status: 'finished' } } },
    })
    await wrapper.get(byId('live-stop')).trigger('click')
    await flushPromises()
    expect(posts.map(([path]) => path)).toEqual(['/api/live/session/finish', '/api/audio/title/generate'])
    expect(posts[0]![1]).toEqual({
      audio_token: 't1',
      upload_key: null,
      status: 'stopped_by_user',
      duration_seconds: 0,
    })
    expect(wrapper.find(byId('live-control')).exists()).toBe(false)
    wrapper.unmount()
  })

  it('renames a speaker through the alias form', async () => {
    const wrapper = await mountPage({ view: 'transcript' })
    const chip = wrapper.findAll(byId('speaker-chip')).find((c) => c.attributes('data-speaker') === '2')!
    await chip.trigger('click')
    await flushPromises()
    const form = document.querySelector<HTMLFormElement>(byId('alias-form'))!
    const input = form.querySelector<HTMLInputElement>('input')!
    input.value = 'Bo'
    input.dispatchEvent(new Event('input'))
    form.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(posts).toContainEqual(['/api/speaker_alias', { token: 't1', speaker_id: '2', speaker_alias_name: 'Bo' }])
    expect(useAudioStore().audioSpeakerAlias).toEqual({ '1': 'Ann', '2': 'Bo' })
    wrapper.unmount()
  })

  it('shows the no-access panel for 2006', async () => {
    single = () => ({ code: 2006, msg: 'no', data: null })
    const wrapper = await mountPage()
    expect(wrapper.find(byId('no-access')).text()).toContain('No access to this audio')
    wrapper.unmount()
  })

  it('says the meeting is not found when it cannot be loaded', async () => {
    single = () => {
      throw new Error('http status: 404')
    }
    const wrapper = await mountPage()
    expect(wrapper.find(byId('empty-state')).text()).toContain('Meeting not found')
    wrapper.unmount()
  })

  it('shows the truncation banner and the blurred outline of a preview transcript', async () => {
    single = () => ({ code: 0, msg: '', data: record({ truncated: 5 }) })
    const wrapper = await mountPage()
    expect(wrapper.find(byId('outline-item')).attributes('aria-hidden')).toBe('true')
    expect(wrapper.find(byId('summary-upgrade')).text()).toBe('Upgrade to Skivra Pro to get the full summary.')
    useAudioStore().setView('transcript')
    await flushPromises()
    expect(wrapper.find(byId('transcript-truncated')).text()).toContain('This file is longer than 0 minutes.')
    wrapper.unmount()
  })
})

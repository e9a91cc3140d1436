import { mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient, ApiReply } from '~~/api/client'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import { STORAGE_KEYS } from '~~/api/storage'
import { useUserStore } from '~~/api/user'
import { forgetMeetingLists } from '../meetingLists'
import type { MeetingItem } from '../model'
import { useFolderStore } from '../folderStore'
import FolderPage from './FolderPage.vue'
import RecentFiles from './RecentFiles.vue'

interface Call {
  method: string
  path: string
  body?: unknown
  query?: Record<string, unknown>
}

let original: SessionServices
let calls: Call[]
let answers: Map<string, (call: Call) => ApiReply<unknown>>
const ok = (data: unknown): ApiReply<unknown> => ({ code: 0, msg: '', data })

beforeEach(() => {
  original = sessionServices()
  calls = []
  answers = new Map()
  const api = {
    ...original.api,
    request: async (method: string, path: string, body?: unknown, opts?: { query?: Record<string, unknown> }) => {
      const call = { method, path, body, query: opts?.query }
      calls.push(call)
      return answers.get(path)?.(call) ?? ok(null)
    },
  } as ApiClient
  provideSessionServices({ ...original, api, log: vi.fn() })
  window.localStorage.setItem(STORAGE_KEYS.jwtToken, 'jwt')
  window.localStorage.setItem(STORAGE_KEYS.currentWorkspaceToken, 'ws1')
  forgetMeetingLists()
  useToasts().clear()
  const user = useUserStore()
  user.user = { token: 'u1', email: 'ann@example.test', name: 'Ann' }
  user.workspaces = [{ token: 'ws1', name: 'Acme', role: 'owner' }]
  user.currentWorkspaceToken = 'ws1'
})

const mounted: Array<{ unmount(): void }> = []
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  provideSessionServices(original)
  window.localStorage.clear()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0))
}

function item(token: string, over: Partial<MeetingItem> = {}): MeetingItem {
  return { token, filename: token, created_at: new Date().toISOString(), payed: true, status: 1, length: 65, ...over }
}

describe('recent files', () => {
  it('shows today’s rows under "Today", the transcribing line and the "Pay" badge', async () => {
    answers.set('/api/audio/home-feed', () =>
      ok({
        audios: [
          item('done', { summary: '  Budget agreed.  ' }),
          item('busy', { status: 0 }),
          item('unpaid', { payed: false, status: 0, summary: '' }),
        ],
      }),
    )
    answers.set('/api/audio/batch-status', () => ok({ files: [] }))
    const view = await mountSuspended(RecentFiles)
    mounted.push(view)
    await settle()
    expect(view.findAll('[data-testid="day-group-label"]').map((l) => l.text())).toEqual(['Today'])
    const summaries = view.findAll('[data-testid="meeting-summary"]').map((s) => s.text())
    expect(summaries).toEqual(['Budget agreed.', 'Transcribing...', 'No summary yet.'])
    expect(view.findAll('[data-testid="pay-badge"]')).toHaveLength(1)
    expect(view.get('[data-testid="meeting-row"]').attributes('href')).toBe('/file/done')
    expect(calls.filter((c) => c.path === '/api/audio/batch-status').map((c) => c.query)).toEqual([{ tokens: 'busy' }])
  })

  it('reloads the feed, keeping the rows shown, when a transcribing item finishes', async () => {
    const feed = Array.from({ length: 12 }, (_, i) => item(`m${i}`, i === 3 ? { status: 0 } : {}))
    answers.set('/api/audio/home-feed', (call) => {
      const { limit, offset } = call.query as { limit: number; offset: number }
      return ok({ audios: feed.slice(offset, offset + limit).map((i) => ({ ...i })) })
    })
    // The service finishes m3 and names it.
    answers.set('/api/audio/batch-status', () => {
      feed[3] = { ...feed[3]!, filename: 'Weekly sync', status: 1 }
      return ok({ files: [{ token: 'm3', name: 'Weekly sync', status: 1 }] })
    })
    const view = await mountSuspended(RecentFiles)
    mounted.push(view)
    await settle()
    const feedCalls = calls.filter((c) => c.path === '/api/audio/home-feed').map((c) => c.query)
    expect(feedCalls).toEqual([
      { limit: 10, offset: 0 },
      { limit: 10, offset: 0 },
    ])
    expect(view.findAll('[data-testid="meeting-title"]').map((t) => t.text())[3]).toBe('Weekly sync')
    expect(view.findAll('[data-testid="meeting-row"]')).toHaveLength(10)
    // Nothing transcribes any more: no further status requests.
    expect(calls.filter((c) => c.path === '/api/audio/batch-status')).toHaveLength(1)
  })

  it('says so when there are no files', async () => {
    answers.set('/api/audio/home-feed', () => ok({ audios: [] }))
    const view = await mountSuspended(RecentFiles)
    mounted.push(view)
    await settle()
    expect(view.get('[data-testid="recent-files-empty"]').text()).toBe('No files yet.')
  })
})

describe('folder page', () => {
  const folder = {
    token: 'f1',
    name: 'Clients',
    scope: 'teamspace',
    teamspace_token: 'ts1',
    icon_data: { type: 'icon', icon: { color: 'ochre', name: 'book' } },
  }

  it('renames in place, restores the name and says so when the service refuses', async () => {
    answers.set('/api/space/list', () => ok({ teamspaces: [{ token: 'ts1', name: 'Sales', role: 'owner' }] }))
    answers.set('/api/folder/list', () => ok({ folders: [folder] }))
    answers.set('/api/folder/audio/list', () => ok({ audios: [item('a1')] }))
    answers.set('/api/folder/update', () => ({ code: 3001, msg: 'No permission', data: null }))
    const view = await mountSuspended(FolderPage, {
      props: { scope: 'teamspace', teamspaceToken: 'ts1', folderToken: 'f1' },
    })
    mounted.push(view)
    await settle()
    expect(calls.find((c) => c.path === '/api/folder/audio/list')?.query).toEqual({
      folder_scope: 'teamspace',
      teamspace_token: 'ts1',
      folder_token: 'f1',
      limit: 20,
      offset: 0,
    })
    // The unknown colour is drawn as neutral.
    expect(view.get('[data-testid="space-icon"]').attributes('data-color')).toBe('neutral')
    expect(view.get('[data-testid="scoped-chat-box"]').attributes('data-scope')).toBe('folder')
    expect(view.get('textarea[placeholder="Ask about files in Clients…"]').exists()).toBe(true)

    const name = view.get('input[data-testid="inline-name"]')
    expect(name.attributes('maxlength')).toBe('64')
    await name.setValue('Key clients')
    await name.trigger('blur')
    await settle()
    expect(calls.find((c) => c.path === '/api/folder/update')?.body).toEqual({
      folder_token: 'f1',
      name: 'Key clients',
    })
    expect((name.element as HTMLInputElement).value).toBe('Clients')
    expect(useToasts().toasts.value.map((t) => t.title)).toEqual(['Unable to rename folder'])
    expect(useFolderStore().foldersBySpace['teamspace:ts1']![0]!.name).toBe('Clients')
  })

  it('an unchanged or blank name saves nothing', async () => {
    answers.set('/api/space/list', () => ok({ teamspaces: [] }))
    answers.set('/api/folder/list', () => ok({ folders: [{ ...folder, scope: 'my', teamspace_token: null }] }))
    answers.set('/api/folder/audio/list', () => ok({ audios: [] }))
    const view = await mountSuspended(FolderPage, { props: { scope: 'my', folderToken: 'f1' } })
    mounted.push(view)
    await settle()
    const name = view.get('input[data-testid="inline-name"]')
    for (const text of ['   ', 'Clients']) {
      await name.setValue(text)
      await name.trigger('blur')
      await settle()
      expect((name.element as HTMLInputElement).value).toBe('Clients')
    }
    expect(calls.filter((c) => c.path === '/api/folder/update')).toEqual([])
    expect(view.get('[data-testid="meeting-list-empty"]').text()).toBe('No audio files here')
  })
})

import { mountSuspended } from '@nuxt/test-utils/runtime'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ApiClient, ApiReply } from '~~/api/client'
import { provideSessionServices, sessionServices, type SessionServices } from '~~/api/services'
import { STORAGE_KEYS } from '~~/api/storage'
import { useUserStore } from '~~/api/user'
import { useImportSession } from '../useImportSession'
import ImportCard from './ImportCard.vue'

interface Call {
  method: string
  path: string
  body?: unknown
  query?: Record<string, unknown>
}

let original: SessionServices
let calls: Call[]
let answers: Map<string, (call: Call) => ApiReply<unknown>>
let track: ReturnType<typeof vi.fn>
let puts: Array<{ url: string; type: string | null }>
const ok = (data: unknown): ApiReply<unknown> => ({ code: 0, msg: '', data })

// Storage that accepts every body at once, reporting progress on the way.
class FakeRequest {
  status = 0
  upload: { onprogress: ((e: { lengthComputable: boolean; loaded: number; total: number }) => void) | null } = {
    onprogress: null,
  }
  onload: (() => void) | null = null
  onerror: (() => void) | null = null
  onabort: (() => void) | null = null
  private url = ''
  private type: string | null = null
  open(_method: string, url: string) {
    this.url = url
  }
  setRequestHeader(name: string, value: string) {
    if (name === 'Content-Type') this.type = value
  }
  send() {
    puts.push({ url: this.url, type: this.type })
    setTimeout(() => {
      this.upload.onprogress?.({ lengthComputable: true, loaded: 1, total: 2 })
      this.status = 200
      this.onload?.()
    }, 0)
  }
}

beforeEach(() => {
  original = sessionServices()
  calls = []
  puts = []
  answers = new Map()
  const api = {
    ...original.api,
    request: async (method: string, path: string, body?: unknown, opts?: { query?: Record<string, unknown> }) => {
      const call = { method, path, body, query: opts?.query }
      calls.push(call)
      return answers.get(path)?.(call) ?? ok(null)
    },
  } as ApiClient
  track = vi.fn()
  provideSessionServices({ ...original, api, log: vi.fn(), analytics: { track, identify: vi.fn(), clear: vi.fn() } })
  vi.stubGlobal('XMLHttpRequest', FakeRequest)
  window.localStorage.setItem(STORAGE_KEYS.jwtToken, 'jwt')
  window.localStorage.setItem(STORAGE_KEYS.currentWorkspaceToken, 'ws1')
  useToasts().clear()
  useImportSession().clear()
  const user = useUserStore()
  user.user = { token: 'u1', email: 'ann@example.test', name: 'Ann' }
  user.currentWorkspaceToken = 'ws1'
  answers.set('/api/audio/upload/pre-sign', (call) =>
    ok({ token: `up-${call.query!.filename}`, upload_url: `http://storage.test/${call.query!.filename}` }),
  )
  answers.set('/api/audio/upload/confirm', () => ok({ seconds: 42 }))
})

const mounted: Array<{ unmount(): void }> = []
afterEach(() => {
  while (mounted.length) mounted.pop()!.unmount()
  provideSessionServices(original)
  window.localStorage.clear()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

const settle = async () => {
  for (let i = 0; i < 8; i++) await new Promise((r) => setTimeout(r, 0))
}

function pick(view: Awaited<ReturnType<typeof mountSuspended>>, names: string[]) {
  const input = view.find('[data-testid="import-picker"]').element as HTMLInputElement
  const files = names.map((name) => new File(['abc'], name, { type: name.endsWith('.mp3') ? 'audio/mpeg' : '' }))
  Object.defineProperty(input, 'files', { value: files, configurable: true })
  input.dispatchEvent(new Event('change'))
}

describe('import card', () => {
  it('uploads picked files and sums up the rejected ones in one toast', async () => {
    const view = await mountSuspended(ImportCard)
    mounted.push(view)
    pick(view, ['a.mp3', 'notes.txt', 'B.WAV', 'README'])
    await settle()
    expect(useToasts().toasts.value.map((t) => t.title)).toEqual([
      'Ignored 2 file(s): exceeds the per-file size limit (2G) or 10 file limit',
    ])
    const rows = view.findAll('[data-testid="import-row"]')
    expect(rows.map((r) => [r.find('[data-testid="import-row-name"]').text(), r.attributes('data-stage')])).toEqual([
      ['a.mp3', 'done'],
      ['B.WAV', 'done'],
    ])
    expect(puts).toEqual([
      { url: 'http://storage.test/a.mp3', type: 'audio/mpeg' },
      { url: 'http://storage.test/B.WAV', type: 'application/octet-stream' },
    ])
    expect(view.find('[data-testid="import-stats"]').text()).toContain('2 / 10')
    expect(view.text()).toContain('42s')
    expect(JSON.parse(window.localStorage.getItem('uploader_pending_files:ws1')!)).toHaveLength(2)
  })

  it('orders two files, opens the first transcript and watches both in a status toast until done', async () => {
    const router = useRouter()
    const push = vi.spyOn(router, 'push').mockResolvedValue(undefined)
    let round = 0
    answers.set('/api/trade/create', () => ok({ need_pay: false, files: ['m1', 'm2'] }))
    answers.set('/api/audio/batch-status', () =>
      ok({
        files: [
          { token: 'm1', status: 1 },
          { token: 'm2', status: round++ ? 1 : 0 },
        ],
      }),
    )
    const view = await mountSuspended(ImportCard)
    mounted.push(view)
    pick(view, ['one.mp3', 'two.mp3'])
    await settle()
    await view.find('[data-testid="import-language-de"]').trigger('click')
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    await view.find('[data-testid="import-submit"]').trigger('click')
    await settle()
    expect(calls.find((c) => c.path === '/api/trade/create')!.body).toEqual({
      tokens: ['up-one.mp3', 'up-two.mp3'],
      language: 'de',
      speaker_recognition: 0,
    })
    expect(push).toHaveBeenCalledWith({ path: '/file/m1', query: { view: 'transcript', tab: 'chat' } })
    expect(view.findAll('[data-testid="import-row"]')).toHaveLength(0)
    const toast = () => useToasts().toasts.value.find((t) => t.title === '2 file(s) submitted')
    expect(toast()?.color).toBe('info')
    expect(track).toHaveBeenCalledWith(
      'upload_files_selected',
      expect.objectContaining({ source: 'picker', accepted_count: 2 }),
    )

    await vi.advanceTimersByTimeAsync(3000)
    expect(toast()?.color).toBe('success')
    const polls = calls.filter((c) => c.path === '/api/audio/batch-status')
    expect(polls[0]!.query).toEqual({ tokens: 'm1,m2' })
    await vi.advanceTimersByTimeAsync(9000)
    expect(calls.filter((c) => c.path === '/api/audio/batch-status')).toHaveLength(polls.length)
  })

  it('stops watching when the status toast is closed', async () => {
    vi.spyOn(useRouter(), 'push').mockResolvedValue(undefined)
    answers.set('/api/trade/create', () => ok({ need_pay: false, files: ['m1', 'm2'] }))
    answers.set('/api/audio/batch-status', () =>
      ok({
        files: [
          { token: 'm1', status: 0 },
          { token: 'm2', status: 0 },
        ],
      }),
    )
    const view = await mountSuspended(ImportCard)
    mounted.push(view)
    pick(view, ['one.mp3', 'two.mp3'])
    await settle()
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    await view.find('[data-testid="import-submit"]').trigger('click')
    await settle()
    const polls = () => calls.filter((c) => c.path === '/api/audio/batch-status').length
    await vi.advanceTimersByTimeAsync(6000)
    expect(polls()).toBe(3)
    const toast = useToasts().toasts.value.find((t) => t.title === '2 file(s) submitted')!
    useToasts().remove(toast.id)
    await settle()
    await vi.advanceTimersByTimeAsync(9000)
    expect(polls()).toBe(3)
  })

  it('shows the upload-limit dialog with what is left and what the import is over', async () => {
    answers.set('/api/trade/create', () =>
      ok({
        need_pay: true,
        error_code: 'upload_limit_exceeded',
        monthly_upload_limit: 3,
        monthly_uploads_used: 2,
        file_count: 2,
        upgrade_required: false,
      }),
    )
    const view = await mountSuspended(ImportCard)
    mounted.push(view)
    pick(view, ['one.mp3', 'two.mp3'])
    await settle()
    await view.find('[data-testid="import-submit"]').trigger('click')
    await settle()
    const dialog = document.querySelector('[data-testid="upload-limit-dialog"]')
    expect(dialog?.textContent).toContain('Used this month: 2 of 3')
    expect(document.querySelector('[data-testid="upload-limit-remaining"]')?.textContent).toBe('Remaining: 1')
    expect(document.querySelector('[data-testid="upload-limit-overage"]')?.textContent).toContain('1')
    expect(view.findAll('[data-testid="import-row"]')).toHaveLength(2)
  })

  it('restores the finished uploads of the current workspace only', async () => {
    window.localStorage.setItem(
      'uploader_pending_files:ws2',
      JSON.stringify([{ id: 'x', token: 'up-x', name: 'kept.m4a', size: 2048, seconds: 5 }]),
    )
    const view = await mountSuspended(ImportCard)
    mounted.push(view)
    expect(view.findAll('[data-testid="import-row"]')).toHaveLength(0)
    useUserStore().currentWorkspaceToken = 'ws2'
    await settle()
    expect(view.find('[data-testid="import-row-name"]').text()).toBe('kept.m4a')
    expect(view.text()).toContain('2 KB')
  })

  it('sends a guest to sign-in instead of the picker', async () => {
    window.localStorage.removeItem(STORAGE_KEYS.jwtToken)
    const openLogin = vi.fn()
    provideSessionServices({ ...sessionServices(), openLogin })
    const view = await mountSuspended(ImportCard)
    mounted.push(view)
    await view.find('[data-testid="import-drop-zone"]').trigger('click')
    expect(openLogin).toHaveBeenCalledTimes(1)
  })
})

import { describe, expect, it, vi } from 'vitest'
import { MemoryStore } from '../../api/testing'
import type { KeptUpload } from '../../api/hooks'
import {
  createImporter,
  newUploadId,
  paywallPayload,
  uploadAllowance,
  upgradeTarget,
  type ImporterDeps,
  type UploadFile,
} from './importer'
import type { OrderReply } from './importApi'
import { pendingKey } from './pendingList'

const MB = 1024 * 1024

function fakeFile(name: string, size = 100, type = 'audio/mpeg'): UploadFile {
  // Only name, size and type are read before the body is handed to the PUT.
  return { name, size, type } as unknown as UploadFile
}

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

function setup(overrides: Partial<ImporterDeps> = {}) {
  const store = new MemoryStore()
  let next = 0
  const track = vi.fn()
  const log = vi.fn()
  const kept = vi.fn<(upload: KeptUpload) => unknown>()
  const put = vi.fn<ImporterDeps['put']>(async (_url, _body, _type, onProgress) => onProgress(100))
  const api = {
    preSign: vi.fn(async (file: { name: string }) => ({
      token: `tok-${file.name}`,
      upload_url: `http://s/${file.name}`,
    })),
    confirm: vi.fn(async () => ({ seconds: 30 })),
    order: vi.fn(async (): Promise<OrderReply> => ({ need_pay: false, files: ['m1', 'm2'] })),
  }
  const deps: ImporterDeps = {
    region: 'us',
    api,
    put,
    store: () => store,
    signedIn: () => true,
    track,
    log,
    kept,
    newId: () => `id${++next}`,
    ...overrides,
  }
  const importer = createImporter(deps)
  importer.restore('ws1')
  return { importer, store, track, log, kept, put, api }
}

describe('uploading', () => {
  it('runs the three steps in parallel, reports progress and keeps finished items for the workspace', async () => {
    const { importer, store, put, api, kept } = setup()
    const body = deferred<undefined>()
    put.mockImplementationOnce(async (_url, _body, type, onProgress) => {
      expect(type).toBe('audio/mpeg')
      onProgress(40)
      await body.promise
    })
    importer.addFiles([fakeFile('a.mp3'), fakeFile('b.wav', 100, '')], 'picker')
    await settle()
    const [a, b] = importer.items
    expect([a!.stage, a!.percent]).toEqual(['uploading', 40])
    expect(b!.stage).toBe('done')
    // A file without a MIME type goes as a plain byte stream.
    expect(put.mock.calls[1]![2]).toBe('application/octet-stream')
    expect(api.preSign).toHaveBeenCalledWith({ name: 'b.wav', type: '', size: 100 })
    expect(importer.stats.value.ready).toBe(false)

    body.resolve(undefined)
    await settle()
    expect(a).toMatchObject({ stage: 'done', token: 'tok-a.mp3', seconds: 30 })
    expect('percent' in a!).toBe(false)
    expect(importer.stats.value).toEqual({ count: 2, limit: 10, seconds: 60, ready: true })
    // Stored in list order, whichever finished first.
    expect(JSON.parse(store.getItem(pendingKey('ws1'))!).map((e: { token: string }) => e.token)).toEqual([
      'tok-a.mp3',
      'tok-b.wav',
    ])
    expect(kept.mock.calls.map(([k]) => [k.token, k.guest])).toEqual([
      ['tok-b.wav', false],
      ['tok-a.mp3', false],
    ])
  })

  it.each([
    ['pre-sign', 'preSign'],
    ['storage', 'put'],
    ['confirm', 'confirm'],
  ] as const)('a %s failure marks only that item failed; it does not block readiness', async (_, step) => {
    const context = setup()
    const failing = step === 'put' ? context.put : context.api[step]
    failing.mockRejectedValueOnce(new Error('upload failed: 500'))
    context.importer.addFiles([fakeFile('bad.mp3'), fakeFile('good.mp3')], 'drop')
    await settle()
    const [bad, good] = context.importer.items
    expect(bad!.stage).toBe('error')
    expect(bad!.percent).toBeUndefined()
    expect(good!.stage).toBe('done')
    expect(context.importer.stats.value).toMatchObject({ count: 1, ready: true })
    expect(context.log).toHaveBeenCalledWith('Upload failed', expect.any(Error))
    expect(context.kept).toHaveBeenCalledTimes(1)
  })

  it('records a long file as a paywall hit but still finishes it; a guest upload is kept as a guest one', async () => {
    const { importer, track, api, kept } = setup({ signedIn: () => false })
    api.confirm.mockResolvedValueOnce({ seconds: 1201 }).mockResolvedValueOnce({ seconds: 1200 })
    importer.addFiles([fakeFile('long.mp3'), fakeFile('edge.mp3')], 'picker')
    await settle()
    expect(importer.items.map((i) => i.stage)).toEqual(['done', 'done'])
    const paywall = track.mock.calls.filter(([event]) => event === 'hit_paywall')
    expect(paywall).toEqual([['hit_paywall', { limit_type: 'audio_minutes', limit_value: 1200, duration_sec: 1201 }]])
    expect(kept.mock.calls.every(([k]) => k.guest)).toBe(true)
  })

  it('ignores a confirmation without a numeric duration', async () => {
    const { importer, api } = setup()
    api.confirm.mockResolvedValueOnce({ seconds: '12' as unknown as number })
    importer.addFiles([fakeFile('a.mp3')], 'picker')
    await settle()
    expect(importer.items[0]).toMatchObject({ stage: 'done' })
    expect(importer.items[0]!.seconds).toBeUndefined()
  })

  it('reports the selection and leaves rejected files out of the list', () => {
    const { importer, track } = setup({ region: 'cn' })
    const screening = importer.addFiles(
      [fakeFile('a.MP3', 600 * MB), fakeFile('b.mp4', 600 * MB), fakeFile('notes'), fakeFile('c.Wav', 10)],
      'drop',
    )
    expect(screening.rejected.map((r) => r.reason)).toEqual(['file_size_limit', 'unsupported_extension'])
    expect(importer.items.map((i) => i.file.name)).toEqual(['b.mp4', 'c.Wav'])
    expect(track).toHaveBeenCalledWith('upload_files_selected', {
      source: 'drop',
      selected_count: 4,
      accepted_count: 2,
      rejected_count: 2,
      rejected_reasons: ['file_size_limit', 'unsupported_extension'],
      total_size_bytes: 1200 * MB + 110,
      accepted_size_bytes: 600 * MB + 10,
      extensions: ['mp3', 'mp4', 'wav'],
    })
  })
})

describe('the list per workspace', () => {
  it('shows the finished uploads again after a reload, in the same workspace only', async () => {
    const first = setup()
    first.importer.addFiles([fakeFile('a.mp3'), fakeFile('b.mp3')], 'picker')
    await settle()

    const reloaded = createImporter(baseDeps(first.store))
    reloaded.restore('ws1')
    expect(reloaded.items.map((i) => [i.file.name, i.stage, i.token, i.seconds])).toEqual([
      ['a.mp3', 'done', 'tok-a.mp3', 30],
      ['b.mp3', 'done', 'tok-b.mp3', 30],
    ])
    reloaded.restore('ws2')
    expect(reloaded.items).toEqual([])
    reloaded.restore('ws1')
    reloaded.remove(0)
    reloaded.restore('ws1')
    expect(reloaded.items.map((i) => i.token)).toEqual(['tok-b.mp3'])
  })
})

function baseDeps(store: MemoryStore): ImporterDeps {
  return {
    region: 'us',
    api: { preSign: vi.fn(), confirm: vi.fn(), order: vi.fn() },
    put: vi.fn(),
    store: () => store,
    signedIn: () => true,
    track: vi.fn(),
    log: vi.fn(),
    kept: vi.fn(),
  }
}

describe('submitting', () => {
  async function readyWith(names: string[], overrides: Partial<ImporterDeps> = {}) {
    const context = setup(overrides)
    context.importer.addFiles(
      names.map((n) => fakeFile(n)),
      'picker',
    )
    await settle()
    return context
  }

  it('does nothing while empty, while uploads run, without a language, or twice at once', async () => {
    const { importer, api, put } = setup()
    expect(await importer.submit()).toEqual({ kind: 'skipped' })

    const body = deferred<undefined>()
    put.mockImplementationOnce(() => body.promise)
    importer.addFiles([fakeFile('a.mp3')], 'picker')
    await settle()
    expect(await importer.submit()).toEqual({ kind: 'skipped' })
    body.resolve(undefined)
    await settle()

    importer.language.value = ''
    expect(importer.stats.value.ready).toBe(false)
    expect(await importer.submit()).toEqual({ kind: 'skipped' })
    importer.language.value = 'en'

    const order = deferred<OrderReply>()
    api.order.mockReturnValueOnce(order.promise)
    const first = importer.submit()
    expect(importer.submitting.value).toBe(true)
    expect(await importer.submit()).toEqual({ kind: 'skipped' })
    order.resolve({ need_pay: false, files: ['m'] })
    expect(await first).toEqual({ kind: 'ordered', files: [{ token: 'm', name: 'a.mp3' }] })
    expect(importer.submitting.value).toBe(false)
    expect(api.order).toHaveBeenCalledTimes(1)
  })

  it('does nothing when every upload failed', async () => {
    const context = setup()
    context.api.preSign.mockRejectedValue(new Error('down'))
    context.importer.addFiles([fakeFile('a.mp3')], 'picker')
    await settle()
    expect(context.importer.stats.value.ready).toBe(true)
    expect(await context.importer.submit()).toEqual({ kind: 'skipped' })
    expect(context.api.order).not.toHaveBeenCalled()
  })

  it('orders only confirmed files with the chosen options, then empties the list', async () => {
    const context = await readyWith(['a.mp3', 'b.mp3', 'c.mp3'])
    context.api.confirm.mockRejectedValueOnce(new Error('unreadable'))
    context.importer.addFiles([fakeFile('d.mp3')], 'picker')
    await settle()
    context.importer.chooseLanguage('de')
    context.importer.speakers.value = 3
    const outcome = await context.importer.submit()
    expect(context.api.order).toHaveBeenCalledWith({
      tokens: ['tok-a.mp3', 'tok-b.mp3', 'tok-c.mp3'],
      language: 'de',
      speaker_recognition: 3,
    })
    expect(outcome).toEqual({
      kind: 'ordered',
      files: [
        { token: 'm1', name: 'a.mp3' },
        { token: 'm2', name: 'b.mp3' },
      ],
    })
    expect(context.importer.items).toEqual([])
    expect(context.store.getItem(pendingKey('ws1'))).toBeNull()
    expect(context.store.getItem('audio_preferred_language')).toBe('de')
  })

  it('pairs the local tokens with their names when the reply names no files', async () => {
    const context = await readyWith(['a.mp3'])
    context.api.order.mockResolvedValueOnce({ need_pay: false })
    expect(await context.importer.submit()).toEqual({ kind: 'ordered', files: [{ token: 'tok-a.mp3', name: 'a.mp3' }] })
  })

  it('keeps the list when the order call fails', async () => {
    const context = await readyWith(['a.mp3'])
    context.api.order.mockRejectedValueOnce(new Error('offline'))
    expect(await context.importer.submit()).toEqual({ kind: 'failed' })
    expect(context.importer.items.map((i) => i.stage)).toEqual(['done'])
    expect(context.importer.submitting.value).toBe(false)
    expect(context.log).toHaveBeenCalledWith('Order failed', expect.any(Error))
  })

  it('answers the upload limit with the dialog numbers and the paywall event', async () => {
    const context = await readyWith(['a.mp3', 'b.mp3'])
    context.api.order.mockResolvedValueOnce({
      need_pay: true,
      error_code: 'upload_limit_exceeded',
      seconds: 60,
      balance_seconds: null,
      monthly_upload_limit: 3,
      monthly_uploads_used: 2,
      file_count: 2,
      upgrade_required: true,
      bundle_seconds: 0,
      bundle_price: null,
    })
    expect(await context.importer.submit()).toEqual({
      kind: 'upload_limit',
      used: 2,
      total: 3,
      fileCount: 2,
      upgradeRequired: true,
    })
    expect(context.importer.items).toHaveLength(2)
    expect(context.track).toHaveBeenCalledWith('hit_paywall', {
      limit_type: 'monthly_upload_count',
      file_count: 2,
      file_tokens: ['tok-a.mp3', 'tok-b.mp3'],
      total_duration: 60,
      language: 'auto',
      speaker_recognition: 0,
      audio_tokens: ['tok-a.mp3', 'tok-b.mp3'],
      duration_sec: 60,
      total_duration_sec: 60,
      bundle_seconds: 0,
      bundle_price: null,
      balance_seconds: null,
      monthly_upload_limit: 3,
      monthly_uploads_used: 2,
      upgrade_required: true,
    })
  })

  it('answers short credit with what is required and what is left', async () => {
    const context = await readyWith(['a.mp3'])
    context.api.order.mockResolvedValueOnce({
      need_pay: true,
      error_code: 'insufficient_balance',
      seconds: 5400,
      balance_seconds: 600,
    })
    expect(await context.importer.submit()).toEqual({ kind: 'credits', required: 5400, balance: 600 })
    const [, payload] = context.track.mock.calls.find(([event]) => event === 'hit_paywall')!
    expect(payload).toMatchObject({ limit_type: 'account_balance', file_count: 1, balance_seconds: 600 })
  })
})

describe('paywall payload file count', () => {
  const order = { tokens: ['a', 'b', 'c'], language: 'en', speakers: 0 }
  it.each([
    [{ files: ['x'], file_count: 5 }, 1],
    [{ file_count: 5 }, 5],
    [{}, 3],
  ])('%j counts %d files', (reply, count) => {
    expect(paywallPayload({ need_pay: true, ...reply }, order).file_count).toBe(count)
  })
})

describe('upload-limit dialog', () => {
  it.each([
    [2, 3, 2, 1, 1],
    [5, 3, 1, 0, 1],
    [0, 10, 4, 10, 0],
  ])('used %d of %d with %d files: %d remaining, %d over', (used, total, files, remaining, overage) => {
    expect(uploadAllowance(used, total, files)).toEqual({ remaining, overage })
  })

  it.each([
    ['us', true, '/settings/workspace/billing'],
    ['us', false, '/settings/workspace/billing'],
    ['cn', true, '/upgrade'],
    ['cn', false, '/checkout'],
  ] as const)('upgrade in region %s (upgrade required: %s) leads to %s', (region, required, target) => {
    expect(upgradeTarget(region, required)).toBe(target)
  })
})

describe('upload ids', () => {
  it('uses a UUID when there is one, else the dated fallback', () => {
    expect(newUploadId(() => 'uuid-1')).toBe('uuid-1')
    expect(newUploadId(() => undefined)).toMatch(/^upload-\d+-[0-9a-z]+$/)
  })
})

import { describe, expect, it, vi } from 'vitest'
import {
  exportFileName,
  exportFormat,
  exportQuery,
  fileNameFromDisposition,
  runExport,
  toBase64,
  type ExportServices,
} from './exportFile'

describe('export request', () => {
  it.each([
    ['pdf', ['timestamp', 'speaker'], { meta: 'timestamp,speaker', speaker_label: 'Speaker ' }],
    ['docx', ['speaker', 'timestamp'], { meta: 'timestamp,speaker', speaker_label: 'Speaker ' }],
    ['txt', ['timestamp'], { meta: 'timestamp' }],
    ['txt', [], { meta: '' }],
    ['srt', ['timestamp', 'speaker'], { meta: '' }],
  ] as const)('%s with %j sends %j', (format, extras, sent) => {
    expect(exportQuery('t1', format, extras, 'Speaker ')).toEqual({ token: 't1', format, ...sent })
  })

  it.each([
    ['docx', 'docx'],
    ['srt', 'srt'],
    ['PDF', 'pdf'],
    ['odt', 'pdf'],
    [undefined, 'pdf'],
  ])('format %j is taken as %s', (given, taken) => {
    expect(exportFormat(given)).toBe(taken)
  })
})

describe('export file name', () => {
  it.each<[string | null, string | null]>([
    [`attachment; filename*=UTF-8''Meeting%20notes.pdf`, 'Meeting notes.pdf'],
    [`attachment; filename="fallback.pdf"; filename*=UTF-8''%E4%BC%9A%E8%AE%AE.docx`, '会议.docx'],
    [`attachment; filename*=utf-8''bad%E4%ZZ.txt`, 'bad%E4%ZZ.txt'],
    [`attachment; filename="Team sync; Q3.txt"`, 'Team sync; Q3.txt'],
    [`attachment; filename="say \\"hi\\".srt"`, 'say "hi".srt'],
    ['attachment; filename=plain.srt; size=10', 'plain.srt'],
    ['attachment', null],
    ['', null],
    [null, null],
  ])('%j → %j', (header, name) => {
    expect(fileNameFromDisposition(header)).toBe(name)
  })

  it.each([
    [`attachment; filename="../../etc/passwd"`, 'passwd'],
    [`attachment; filename*=UTF-8''..%2F..%2Fhome%2Fx.pdf`, 'x.pdf'],
    [`attachment; filename="C:\\\\Users\\\\a\\\\notes.docx"`, 'notes.docx'],
    [`attachment; filename="dir/"`, 'Weekly.pdf'],
    [`attachment; filename=".."`, 'Weekly.pdf'],
    [`attachment; filename*=UTF-8''a%0Ab.txt`, 'ab.txt'],
  ])('a reply naming %j saves as %j, never outside the chosen folder', (header, name) => {
    expect(exportFileName(header, 'Weekly', 't1', 'pdf')).toBe(name)
  })

  it.each([
    ['Weekly sync.m4a', 'Weekly sync.pdf'],
    ['Plan v1.2 final', 'Plan v1.pdf'],
    ['Standup', 'Standup.pdf'],
    ['  ', 't1.pdf'],
    [null, 't1.pdf'],
    ['.hidden', '.hidden.pdf'],
    ['a/b.mp3', 'b.pdf'],
  ])('without a header the record name %j gives %j', (name, file) => {
    expect(exportFileName(null, name, 't1', 'pdf')).toBe(file)
  })
})

function services(over: Partial<ExportServices> = {}) {
  const body = new Blob([new Uint8Array([0x25, 0x50, 0x44, 0x46])], { type: 'application/pdf' })
  return {
    fetchExport: vi.fn(async () => ({
      contentType: 'application/pdf',
      disposition: `attachment; filename*=UTF-8''Meeting%20notes.pdf`,
      body,
    })),
    isDesktop: vi.fn(async () => false),
    saveToDesktop: vi.fn(async () => ({ cancelled: false, path: 'C:\\Docs\\Meeting notes.pdf' })),
    download: vi.fn(),
    log: vi.fn(),
    ...over,
  } satisfies ExportServices
}

const request = {
  token: 't1',
  name: 'Weekly',
  format: 'pdf',
  extras: ['timestamp', 'speaker'],
  speakerLabel: 'Speaker ',
} as const

describe('running an export', () => {
  it('downloads in a browser under the reply’s name', async () => {
    const s = services()
    expect(await runExport(s, request)).toEqual({ kind: 'downloaded', filename: 'Meeting notes.pdf' })
    expect(s.download).toHaveBeenCalledWith(expect.any(Blob), 'Meeting notes.pdf')
    expect(s.saveToDesktop).not.toHaveBeenCalled()
  })

  it('hands the desktop program the bytes as Base64 and reports where they went', async () => {
    const s = services({ isDesktop: vi.fn(async () => true) })
    expect(await runExport(s, request)).toEqual({ kind: 'saved', path: 'C:\\Docs\\Meeting notes.pdf' })
    expect(s.saveToDesktop).toHaveBeenCalledWith('Meeting notes.pdf', 'JVBERg==')
    expect(s.download).not.toHaveBeenCalled()
  })

  it('ends quietly when the save dialog is cancelled', async () => {
    const s = services({
      isDesktop: vi.fn(async () => true),
      saveToDesktop: vi.fn(async () => ({ cancelled: true, path: '' })),
    })
    expect(await runExport(s, request)).toEqual({ kind: 'cancelled' })
  })

  it('takes a JSON reply as a refusal: logged, nothing saved', async () => {
    const s = services({
      fetchExport: vi.fn(async () => ({
        contentType: 'application/json; charset=utf-8',
        disposition: null,
        body: new Blob(['{"code":2006}']),
      })),
    })
    expect(await runExport(s, request)).toEqual({ kind: 'refused' })
    expect(s.download).not.toHaveBeenCalled()
    expect(s.log).toHaveBeenCalledWith('Export refused', '{"code":2006}')
  })

  it.each([
    ['the request', { fetchExport: vi.fn(async () => Promise.reject(new Error('http status: 500'))) }],
    [
      'the save',
      {
        isDesktop: vi.fn(async () => true),
        saveToDesktop: vi.fn(async () => Promise.reject('Failed to write file: denied')),
      },
    ],
  ])('a failure of %s is a failed export', async (_, over) => {
    expect(await runExport(services(over as Partial<ExportServices>), request)).toEqual({ kind: 'failed' })
  })

  it('encodes bodies longer than one slice', () => {
    const bytes = new Uint8Array(0x8000 * 2 + 3).map((_, i) => i % 256)
    expect(toBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'))
  })
})

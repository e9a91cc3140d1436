// Transcript export: the request, the file name the reply gives, and where
// the file goes (the desktop save dialog, else a browser download).

export const EXPORT_FORMATS = ['docx', 'pdf', 'srt', 'txt'] as const
export type ExportFormat = (typeof EXPORT_FORMATS)[number]
export const DEFAULT_EXPORT_FORMAT: ExportFormat = 'pdf'

export const EXPORT_EXTRAS = ['timestamp', 'speaker'] as const
export type ExportExtra = (typeof EXPORT_EXTRAS)[number]

export const exportFormat = (value: unknown): ExportFormat =>
  EXPORT_FORMATS.includes(value as ExportFormat) ? (value as ExportFormat) : DEFAULT_EXPORT_FORMAT

/** Subtitles carry no extra information, so SRT sends none. */
export const takesExtras = (format: ExportFormat) => format !== 'srt'

/**
 * The query of "/api/audio/export". `speakerLabel` is the localised speaker
 * label without a number ("Speaker "), sent only with the speaker extra.
 */
export function exportQuery(
  token: string,
  format: ExportFormat,
  extras: readonly ExportExtra[],
  speakerLabel: string,
): Record<string, string> {
  const sent = takesExtras(format) ? EXPORT_EXTRAS.filter((extra) => extras.includes(extra)) : []
  const query: Record<string, string> = { token, format, meta: sent.join(',') }
  if (sent.includes('speaker')) query.speaker_label = speakerLabel
  return query
}

function unquote(value: string): string {
  return value.replace(/\\(.)/g, '$1')
}

/**
 * The file name a Content-Disposition header gives: filename*=UTF-8''
 * (percent-decoded, the raw value when that fails), else filename="…", else
 * filename=…; null when none.
 */
export function fileNameFromDisposition(header: string | null | undefined): string | null {
  if (!header) return null
  const extended = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header)
  if (extended) {
    const raw = extended[1]!.trim()
    try {
      return decodeURIComponent(raw)
    } catch {
      return raw
    }
  }
  const quoted = /filename\s*=\s*"((?:[^"\\]|\\.)*)"/i.exec(header)
  if (quoted) return unquote(quoted[1]!)
  const bare = /filename\s*=\s*([^;\s]+)/i.exec(header)
  return bare ? bare[1]! : null
}

/**
 * A name fit to save under: only its last path segment (a reply must not pick
 * the folder), without control characters; null when nothing is left.
 */
export function safeFileName(name: string | null | undefined): string | null {
  if (!name) return null
  const base = name.split(/[/\\]/).pop()!
  // eslint-disable-next-line no-control-regex -- removing control characters is the point
  const clean = base.replace(/[\u0000-\u001f\u007f]/g, '').trim()
  return clean && clean !== '.' && clean !== '..' ? clean : null
}

/** Without a name from the reply: the record's name (else its token) with the format's extension. */
export function fallbackFileName(name: string | null | undefined, token: string, format: ExportFormat): string {
  const base = name?.trim() || token
  const dot = base.lastIndexOf('.')
  const stem = dot > 0 ? base.slice(0, dot) : base
  return `${safeFileName(stem) ?? token}.${format}`
}

export function exportFileName(
  disposition: string | null | undefined,
  name: string | null | undefined,
  token: string,
  format: ExportFormat,
): string {
  return safeFileName(fileNameFromDisposition(disposition)) ?? fallbackFileName(name, token, format)
}

/** Base64 of a file body, in slices so large files do not overflow the argument list. */
export function toBase64(bytes: Uint8Array): string {
  const SLICE = 0x8000
  let binary = ''
  for (let i = 0; i < bytes.length; i += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + SLICE))
  }
  return btoa(binary)
}

export interface ExportServices {
  /** GET "/api/audio/export" with the session headers; any HTTP status other than 200 throws. */
  fetchExport(query: Record<string, string>): Promise<{ contentType: string; disposition: string | null; body: Blob }>
  isDesktop(): Promise<boolean>
  saveToDesktop(filename: string, dataBase64: string): Promise<{ cancelled: boolean; path: string }>
  download(body: Blob, filename: string): void
  log(...args: unknown[]): void
}

export type ExportOutcome =
  | { kind: 'saved'; path: string }
  | { kind: 'downloaded'; filename: string }
  | { kind: 'cancelled' }
  /** The service answered with an error body; logged, no message. */
  | { kind: 'refused' }
  | { kind: 'failed' }

export interface ExportRequest {
  token: string
  name: string | null | undefined
  format: ExportFormat
  extras: readonly ExportExtra[]
  speakerLabel: string
}

export async function runExport(services: ExportServices, request: ExportRequest): Promise<ExportOutcome> {
  try {
    const query = exportQuery(request.token, request.format, request.extras, request.speakerLabel)
    const reply = await services.fetchExport(query)
    if (reply.contentType.includes('application/json')) {
      services.log('Export refused', await reply.body.text())
      return { kind: 'refused' }
    }
    const filename = exportFileName(reply.disposition, request.name, request.token, request.format)
    if (await services.isDesktop()) {
      const data = toBase64(new Uint8Array(await reply.body.arrayBuffer()))
      const saved = await services.saveToDesktop(filename, data)
      return saved.cancelled ? { kind: 'cancelled' } : { kind: 'saved', path: saved.path }
    }
    services.download(reply.body, filename)
    return { kind: 'downloaded', filename }
  } catch (error) {
    services.log('Export failed', error)
    return { kind: 'failed' }
  }
}

// The REST calls of the import. A call resolves with the reply's `data` on
// code 0 and rejects with an ImportCallError otherwise.
import type { ApiRequestOptions } from '../../api/client'
import { sessionServices } from '../../api/services'

export class ImportCallError extends Error {
  constructor(
    message: string,
    /** The service's code, or null when no envelope arrived. */
    readonly code: number | null,
  ) {
    super(message)
    this.name = 'ImportCallError'
  }
}

export interface PreSignReply {
  token: string
  upload_url: string
}

export interface ConfirmReply {
  seconds?: unknown
}

export interface OrderRequest {
  tokens: string[]
  language: string
  speaker_recognition: number
}

export interface OrderReply {
  need_pay?: boolean
  files?: unknown
  error_code?: string | null
  seconds?: number | null
  balance_seconds?: number | null
  monthly_upload_limit?: number | null
  monthly_uploads_used?: number | null
  file_count?: number | null
  upgrade_required?: boolean | null
  bundle_seconds?: number | null
  bundle_price?: number | null
}

export interface FileStatus {
  token: string
  name?: string | null
  status?: number
  /** "queued", "transcribing", "done" or "failed". */
  state?: string
  reason?: string
}

export interface ImportApi {
  preSign(file: { name: string; type: string; size: number }): Promise<PreSignReply>
  confirm(token: string): Promise<ConfirmReply>
  order(request: OrderRequest): Promise<OrderReply>
  batchStatus(tokens: string[]): Promise<{ files?: FileStatus[] }>
}

async function call<T>(method: 'GET' | 'POST', path: string, body?: unknown, options: ApiRequestOptions = {}) {
  let reply
  try {
    reply = await sessionServices().api.request<T>(method, path, body, options)
  } catch (error) {
    throw new ImportCallError(error instanceof Error ? error.message : String(error), null)
  }
  if (!reply || typeof reply !== 'object' || reply.code !== 0) {
    throw new ImportCallError(reply?.msg || `code ${reply?.code}`, typeof reply?.code === 'number' ? reply.code : null)
  }
  return reply.data
}

export const importApi: ImportApi = {
  async preSign(file) {
    const data = await call<PreSignReply>('GET', '/api/audio/upload/pre-sign', undefined, {
      query: { filename: file.name, content_type: file.type, size: file.size },
    })
    if (!data || typeof data.token !== 'string' || typeof data.upload_url !== 'string') {
      throw new ImportCallError('pre-sign reply without token or address', 0)
    }
    return data
  },
  confirm: (token) => call<ConfirmReply>('POST', '/api/audio/upload/confirm', { token }),
  order: (request) => call<OrderReply>('POST', '/api/trade/create', request),
  batchStatus: (tokens) =>
    call<{ files?: FileStatus[] }>('GET', '/api/audio/batch-status', undefined, {
      query: { tokens: tokens.join(',') },
      // A missed poll is retried three seconds later; no toast for it.
      skipGlobalErrorToast: true,
    }),
}

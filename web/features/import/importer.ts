// The import list and its life: picked files are screened, each accepted one
// is uploaded in three steps (pre-sign, the body to storage, confirm) in
// parallel with the others, finished ones survive a reload per workspace,
// and one order takes all of them, or comes back with a payment requirement.
import { computed, markRaw, reactive, ref } from 'vue'
import type { KeptUpload } from '../../api/hooks'
import { readItem, writeItem, type KeyValueStore } from '../../api/storage'
import type { Region } from '../../app/utils/region'
import type { ImportApi, OrderReply } from './importApi'
import { readPending, writePending, type UploadItem } from './pendingList'
import {
  extensionOf,
  initialLanguage,
  LANGUAGE_STORAGE_KEY,
  MAX_FILES,
  screenFiles,
  type PickedFile,
  type Screening,
} from './rules'
import type { PutFile } from './uploadPut'

/** Longer files than this are past what the free plan transcribes per file. */
export const FREE_FILE_SECONDS = 1200
export const UPLOAD_LIMIT_ERROR = 'upload_limit_exceeded'

export type UploadFile = PickedFile & Blob

export interface ImporterDeps {
  region: Region
  api: Pick<ImportApi, 'preSign' | 'confirm' | 'order'>
  put: PutFile
  store(): KeyValueStore | undefined
  signedIn(): boolean
  track(event: string, properties: Record<string, unknown>): void
  log(message: string, error?: unknown): void
  /** A finished upload, for the library to keep. */
  kept(upload: KeptUpload): unknown
  newId?(): string
}

export interface SubmittedFile {
  token: string
  name: string
}

export type OrderOutcome =
  | { kind: 'skipped' }
  | { kind: 'failed' }
  | { kind: 'ordered'; files: SubmittedFile[] }
  | { kind: 'upload_limit'; used: number; total: number; fileCount: number; upgradeRequired: boolean }
  | { kind: 'credits'; required: number; balance: number }

export function newUploadId(random: () => string | undefined = () => globalThis.crypto?.randomUUID?.()): string {
  return random() ?? `upload-${Date.now()}-${Math.random().toString(36).slice(2)}`
}

const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null)

/** What the order was, for the paywall event. */
export function paywallPayload(
  reply: OrderReply,
  order: { tokens: string[]; language: string; speakers: number },
): Record<string, unknown> {
  const seconds = num(reply.seconds)
  return {
    limit_type: reply.error_code === UPLOAD_LIMIT_ERROR ? 'monthly_upload_count' : 'account_balance',
    file_count: Array.isArray(reply.files) ? reply.files.length : (num(reply.file_count) ?? order.tokens.length),
    file_tokens: order.tokens,
    total_duration: seconds,
    language: order.language,
    speaker_recognition: order.speakers,
    audio_tokens: order.tokens,
    duration_sec: seconds,
    total_duration_sec: seconds,
    bundle_seconds: num(reply.bundle_seconds),
    bundle_price: num(reply.bundle_price),
    balance_seconds: num(reply.balance_seconds),
    monthly_upload_limit: num(reply.monthly_upload_limit),
    monthly_uploads_used: num(reply.monthly_uploads_used),
    upgrade_required: reply.upgrade_required === true,
  }
}

function selectionEvent<F extends PickedFile>(source: 'picker' | 'drop', files: readonly F[], screening: Screening<F>) {
  const bytes = (list: readonly PickedFile[]) => list.reduce((sum, file) => sum + file.size, 0)
  const extensions = files.map((file) => extensionOf(file.name)).filter((e): e is string => Boolean(e))
  return {
    source,
    selected_count: files.length,
    accepted_count: screening.accepted.length,
    rejected_count: screening.rejected.length,
    rejected_reasons: [...new Set(screening.rejected.map((r) => r.reason))],
    total_size_bytes: bytes(files),
    accepted_size_bytes: bytes(screening.accepted),
    extensions: [...new Set(extensions)],
  }
}

export function createImporter(deps: ImporterDeps) {
  const items = reactive<UploadItem[]>([])
  const language = ref(initialLanguage(deps.region, readItem(LANGUAGE_STORAGE_KEY, deps.store())))
  const speakers = ref(0)
  const submitting = ref(false)
  let workspace: string | null = null

  const persist = () => writePending(deps.store(), workspace, items)

  const stats = computed(() => ({
    count: items.filter((item) => item.stage !== 'error').length,
    limit: MAX_FILES,
    seconds: items.reduce((sum, item) => sum + (item.stage === 'done' ? (item.seconds ?? 0) : 0), 0),
    ready:
      items.length > 0 &&
      Boolean(language.value) &&
      items.every((item) => item.stage === 'done' || item.stage === 'error'),
  }))

  // Only confirmed uploads can be ordered; a token of a failed one is not.
  const orderable = () => items.filter((item) => item.stage === 'done' && item.token)

  async function upload(item: UploadItem) {
    const file = item.file as UploadFile
    try {
      item.stage = 'pre-sign'
      const signed = await deps.api.preSign({ name: file.name, type: file.type, size: file.size })
      item.token = signed.token
      item.stage = 'uploading'
      item.percent = 0
      await deps.put(signed.upload_url, file, file.type || 'application/octet-stream', (percent) => {
        item.percent = percent
      })
      delete item.percent
      item.stage = 'confirm'
      const confirmed = await deps.api.confirm(signed.token)
      const seconds = num(confirmed?.seconds)
      if (seconds !== null) item.seconds = seconds
      item.stage = 'done'
      persist()
    } catch (error) {
      item.stage = 'error'
      delete item.percent
      deps.log('Upload failed', error)
      return
    }
    if ((item.seconds ?? 0) > FREE_FILE_SECONDS) {
      deps.track('hit_paywall', {
        limit_type: 'audio_minutes',
        limit_value: FREE_FILE_SECONDS,
        duration_sec: item.seconds,
      })
    }
    try {
      await deps.kept({ token: item.token!, name: file.name, file, guest: !deps.signedIn() })
    } catch (error) {
      deps.log('Keeping a local copy failed', error)
    }
  }

  /** Screens the files, starts the accepted ones at once and reports what was left out. */
  function addFiles<F extends UploadFile>(files: readonly F[], source: 'picker' | 'drop'): Screening<F> {
    const screening = screenFiles(files, items.length, deps.region)
    const started = screening.accepted.map((file) => {
      items.push({ id: deps.newId?.() ?? newUploadId(), file: markRaw(file), stage: 'pre-sign' })
      return items[items.length - 1]!
    })
    for (const item of started) void upload(item)
    deps.track('upload_files_selected', selectionEvent(source, files, screening))
    return screening
  }

  function remove(index: number) {
    if (index < 0 || index >= items.length) return
    items.splice(index, 1)
    persist()
  }

  function clear() {
    items.splice(0, items.length)
    persist()
  }

  /** The list of another workspace (or none), as it was left there. */
  function restore(next: string | null) {
    workspace = next
    items.splice(0, items.length, ...readPending(deps.store(), next))
  }

  function chooseLanguage(key: string) {
    language.value = key
    writeItem(LANGUAGE_STORAGE_KEY, key, deps.store())
  }

  async function submit(): Promise<OrderOutcome> {
    const chosen = orderable()
    if (!stats.value.ready || submitting.value || !chosen.length) return { kind: 'skipped' }
    submitting.value = true
    const tokens = chosen.map((item) => item.token!)
    const names = chosen.map((item) => item.file.name)
    const order = { tokens, language: language.value, speakers: speakers.value }
    try {
      const reply =
        (await deps.api.order({
          tokens,
          language: order.language,
          speaker_recognition: order.speakers,
        })) ?? {}
      if (!reply.need_pay) {
        const ordered = Array.isArray(reply.files) ? reply.files.map(String) : tokens
        clear()
        return { kind: 'ordered', files: ordered.map((token, i) => ({ token, name: names[i] ?? '' })) }
      }
      deps.track('hit_paywall', paywallPayload(reply, order))
      if (reply.error_code === UPLOAD_LIMIT_ERROR) {
        return {
          kind: 'upload_limit',
          used: num(reply.monthly_uploads_used) ?? 0,
          total: num(reply.monthly_upload_limit) ?? 0,
          fileCount: num(reply.file_count) ?? tokens.length,
          upgradeRequired: reply.upgrade_required === true,
        }
      }
      return { kind: 'credits', required: num(reply.seconds) ?? 0, balance: num(reply.balance_seconds) ?? 0 }
    } catch (error) {
      deps.log('Order failed', error)
      return { kind: 'failed' }
    } finally {
      submitting.value = false
    }
  }

  return { items, language, speakers, submitting, stats, addFiles, remove, clear, restore, chooseLanguage, submit }
}

export type Importer = ReturnType<typeof createImporter>

/** The upload-limit dialog's numbers. */
export function uploadAllowance(used: number, total: number, fileCount: number) {
  const remaining = Math.max(0, total - used)
  return { remaining, overage: Math.max(0, fileCount - remaining) }
}

/** Where "upgrade" in the upload-limit dialog leads. */
export function upgradeTarget(region: Region, upgradeRequired: boolean): string {
  if (region === 'us') return '/settings/workspace/billing'
  return upgradeRequired ? '/upgrade' : '/checkout'
}

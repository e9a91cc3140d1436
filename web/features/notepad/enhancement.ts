// "AI Enhance": one run at a time streams reasoning and an improved version
// of the notes. A run for notes or a record that have since changed is
// dropped; so is its result.
import { computed, ref } from 'vue'
import { EnhanceStreamError, readEnhanceStream } from './ndjson'

export const ENHANCE_PATH = '/api/notepad/enhance/stream'
export const NOTEPAD_ENHANCE_FAILED = 'notepad.enhance.failed'

export interface EnhanceServices {
  baseURL(): string
  /** Authorization and X-Workspace-Token, each only when known. */
  sessionHeaders(): Record<string, string>
  fetch: typeof globalThis.fetch
  notify(messageKey: string): void
  track(event: string, properties: Record<string, unknown>): void
  now(): number
}

export interface EnhanceSubject {
  token: string
  markdown: string
}

export function createEnhancement(services: EnhanceServices) {
  const reasoning = ref('')
  const result = ref('')
  const running = ref(false)
  const usable = computed(() => !running.value && result.value.trim() !== '')
  let runNumber = 0
  let controller: AbortController | null = null

  /** Drops the result and any run in progress (the record or the notes changed). */
  function reset() {
    runNumber += 1
    controller?.abort()
    controller = null
    reasoning.value = ''
    result.value = ''
    running.value = false
  }

  async function run(subject: EnhanceSubject): Promise<boolean> {
    reset()
    const number = runNumber
    const abort = new AbortController()
    controller = abort
    running.value = true
    const started = services.now()
    services.track('notepad_enhance_started', { audio_token: subject.token, input_length: subject.markdown.length })
    const current = () => number === runNumber
    try {
      const response = await services.fetch(`${services.baseURL()}${ENHANCE_PATH}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...services.sessionHeaders() },
        body: JSON.stringify({ audio_token: subject.token, content: subject.markdown }),
        signal: abort.signal,
      })
      if (!response.ok) throw new EnhanceStreamError(`status ${response.status}`)
      if (!response.body) throw new EnhanceStreamError('no body')
      const text = await readEnhanceStream(response.body, {
        reasoning: (delta) => {
          if (current()) reasoning.value += delta
        },
        content: (delta) => {
          if (current()) result.value += delta
        },
      })
      if (!current()) return false
      running.value = false
      services.track('notepad_enhance_completed', {
        audio_token: subject.token,
        input_length: subject.markdown.length,
        output_length: text.length,
        latency_ms: services.now() - started,
      })
      return true
    } catch {
      if (!current()) return false
      result.value = ''
      running.value = false
      services.notify(NOTEPAD_ENHANCE_FAILED)
      return false
    } finally {
      if (current()) controller = null
    }
  }

  function applied(subject: EnhanceSubject, mode: 'replace' | 'append') {
    services.track('notepad_enhance_applied', {
      audio_token: subject.token,
      input_length: subject.markdown.length,
      output_length: result.value.length,
      apply_mode: mode,
    })
  }

  return { reasoning, result, running, usable, run, reset, applied }
}

export type Enhancement = ReturnType<typeof createEnhancement>

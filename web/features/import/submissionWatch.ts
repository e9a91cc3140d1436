// Files ordered together are watched until the service has transcribed all
// of them: asked at once, then every 3 seconds. A file the service gave up
// on counts as settled too, so one broken file does not keep the watch
// running forever. A failed poll is logged and the next one tries again.
import type { FileStatus } from './importApi'

export const WATCH_INTERVAL_MS = 3000
const TRANSCRIBED = 1

export type FileState = 'pending' | 'done' | 'failed'

export interface Timers {
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
}

export interface SubmissionWatchOptions {
  tokens: readonly string[]
  ask(tokens: string[]): Promise<{ files?: FileStatus[] }>
  /** The state of every watched token after a reply; `settled` once none is pending. */
  onUpdate(states: Record<string, FileState>, settled: boolean): void
  log(message: string, error?: unknown): void
  timers?: Timers
}

const defaultTimers: Timers = {
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
}

export function stateOf(file: FileStatus): FileState {
  if (typeof file.status === 'number' && (file.status & TRANSCRIBED) !== 0) return 'done'
  return file.state === 'failed' ? 'failed' : 'pending'
}

export function watchSubmission(options: SubmissionWatchOptions): { stop(): void } {
  const timers = options.timers ?? defaultTimers
  const tokens = [...options.tokens]
  const states: Record<string, FileState> = Object.fromEntries(tokens.map((t) => [t, 'pending' as FileState]))
  let handle: unknown = null
  let stopped = false

  function stop() {
    stopped = true
    if (handle !== null) timers.clearInterval(handle)
    handle = null
  }

  async function poll() {
    try {
      const reply = await options.ask(tokens)
      if (stopped) return
      for (const file of Array.isArray(reply?.files) ? reply.files : []) {
        if (file && file.token in states) states[file.token] = stateOf(file)
      }
      const settled = tokens.every((t) => states[t] !== 'pending')
      if (settled) stop()
      options.onUpdate({ ...states }, settled)
    } catch (error) {
      options.log('Import status poll failed', error)
    }
  }

  if (tokens.length) {
    handle = timers.setInterval(() => void poll(), WATCH_INTERVAL_MS)
    void poll()
  }
  return { stop }
}

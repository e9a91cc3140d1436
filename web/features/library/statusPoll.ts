// Polling the status of transcribing items: at once, then every 3 seconds,
// for the first 20 tokens of the current set. A new set restarts the poll,
// an empty set or stop() ends it. Replies to an earlier set are ignored.
import { STATUS_POLL_LIMIT, type StatusUpdate } from './meetingLists'

export const STATUS_POLL_INTERVAL_MS = 3000

export interface Timers {
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
}

export interface StatusPollerOptions {
  ask(tokens: string[]): Promise<{ files?: StatusUpdate[] }>
  onReply(files: StatusUpdate[]): void
  log(message: string, error?: unknown): void
  timers?: Timers
}

export interface StatusPoller {
  /** The transcribing tokens now, in feed order; polling restarts only when the set changed. */
  watch(tokens: readonly string[]): void
  stop(): void
}

const defaultTimers: Timers = {
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
}

function sameSet(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false
  const set = new Set(a)
  return b.every((t) => set.has(t))
}

export function createStatusPoller(options: StatusPollerOptions): StatusPoller {
  const timers = options.timers ?? defaultTimers
  let handle: unknown = null
  let watched: string[] = []
  let generation = 0

  async function poll(tokens: string[], id: number) {
    try {
      const reply = await options.ask(tokens)
      if (id === generation) options.onReply(Array.isArray(reply?.files) ? reply.files : [])
    } catch (error) {
      options.log('Status poll failed', error)
    }
  }

  function stop() {
    generation++
    if (handle !== null) timers.clearInterval(handle)
    handle = null
    watched = []
  }

  return {
    watch(tokens) {
      if (sameSet(tokens, watched) && (handle !== null || !tokens.length)) return
      stop()
      if (!tokens.length) return
      watched = [...tokens]
      const id = generation
      const asked = watched.slice(0, STATUS_POLL_LIMIT)
      void poll(asked, id)
      handle = timers.setInterval(() => void poll(asked, id), STATUS_POLL_INTERVAL_MS)
    },
    stop,
  }
}

// The application-wide toast queue. The kit's toaster renders the list (the
// shared state "toasts"); this queue decides what is in it.
//
// Differences from adding straight to the list: a toast whose id is still
// waiting in the queue is merged there too (two adds in one tick give one
// toast, not two with the same id), and a removal is dropped when the toast
// was added again or updated during its closing animation.
import type { Ref, VNode } from 'vue'

export type ToastColor = 'primary' | 'secondary' | 'success' | 'info' | 'warning' | 'error' | 'neutral'

export interface ToastInput {
  id?: string | number
  title?: string
  /** Text, or a render function for richer content (a list of links). */
  description?: string | (() => VNode)
  color?: ToastColor
  icon?: string
  /** Milliseconds; the toaster closes a toast without one after 5000 ms. */
  duration?: number
  actions?: unknown[]
  [key: string]: unknown
}

export interface Toast extends ToastInput {
  id: string | number
  open: boolean
  /** How often the same id was added again; the view pulses on each change. */
  _duplicate?: number
  _updated?: boolean
}

export interface ToastQueueOptions {
  max?: number
  /** The next rendering tick. */
  tick: () => Promise<void>
  now?: () => number
  random?: () => number
  schedule?: (fn: () => void, ms: number) => unknown
}

export const TOAST_LIMIT = 5
export const TOAST_CLOSE_MS = 200

export function createToastQueue(list: Ref<Toast[]>, options: ToastQueueOptions) {
  const max = options.max ?? TOAST_LIMIT
  const now = options.now ?? Date.now
  const random = options.random ?? Math.random
  const schedule = options.schedule ?? ((fn, ms) => setTimeout(fn, ms))
  const queue: Toast[] = []
  // Bumped by every change to a listed toast; a pending removal checks it before deleting.
  const revisions = new Map<string | number, number>()
  const revise = (id: string | number) => revisions.set(id, (revisions.get(id) ?? 0) + 1)
  let running = false

  const newId = () => `${now()}-${random().toString(36).slice(2, 9)}`

  async function drain() {
    if (running) return
    running = true
    try {
      while (queue.length) {
        await options.tick()
        // clear() may have emptied the queue during the tick.
        const next = queue.shift()
        if (!next) break
        list.value = [...list.value, next].slice(-max)
      }
    } finally {
      running = false
    }
  }

  function add(input: ToastInput): Toast {
    const body: Toast = { ...input, id: input.id ?? newId(), open: true }
    const listed = list.value.findIndex((t) => t.id === body.id)
    if (listed !== -1) {
      const before = list.value[listed]!
      const merged = { ...before, ...body, _duplicate: (before._duplicate ?? 0) + 1 }
      revise(body.id)
      list.value = list.value.map((t, i) => (i === listed ? merged : t))
      return body
    }
    const queued = queue.findIndex((t) => t.id === body.id)
    if (queued !== -1) {
      const before = queue[queued]!
      queue[queued] = { ...before, ...body, _duplicate: (before._duplicate ?? 0) + 1 }
      return body
    }
    queue.push(body)
    void drain()
    return body
  }

  function update(id: string | number, fields: Partial<ToastInput>) {
    const index = list.value.findIndex((t) => t.id === id)
    if (index === -1) return
    revise(id)
    list.value = list.value.map((t, i) =>
      i === index ? { ...t, ...fields, duration: fields.duration, open: true, _updated: true } : t,
    )
    void options.tick().then(() => {
      list.value = list.value.map((t) => (t.id === id && t._updated ? { ...t, _updated: undefined } : t))
    })
  }

  function remove(id: string | number) {
    const index = list.value.findIndex((t) => t.id === id)
    if (index === -1 || list.value[index]!._updated) return
    const revision = revisions.get(id) ?? 0
    list.value = list.value.map((t, i) => (i === index ? { ...t, open: false } : t))
    schedule(() => {
      if ((revisions.get(id) ?? 0) !== revision) return
      revisions.delete(id)
      list.value = list.value.filter((t) => t.id !== id)
    }, TOAST_CLOSE_MS)
  }

  function clear() {
    queue.length = 0
    list.value = []
  }

  return { toasts: list, add, update, remove, clear }
}

export type ToastQueue = ReturnType<typeof createToastQueue>

// A trailing debounce with a longest wait: a burst of calls runs once, at
// the latest `maxWait` after its first call.

export interface Debounced<Args extends unknown[]> {
  (...args: Args): void
  /** Drops a pending call. */
  cancel(): void
}

export function debounce<Args extends unknown[]>(run: (...args: Args) => void, wait: number, maxWait: number) {
  let timer: ReturnType<typeof setTimeout> | null = null
  let burstStart = 0
  let pending: Args | null = null

  function fire() {
    timer = null
    const args = pending!
    pending = null
    run(...args)
  }

  const debounced = ((...args: Args) => {
    const now = Date.now()
    if (timer === null) burstStart = now
    else clearTimeout(timer)
    pending = args
    timer = setTimeout(fire, Math.max(0, Math.min(wait, burstStart + maxWait - now)))
  }) as Debounced<Args>
  debounced.cancel = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
    pending = null
  }
  return debounced
}

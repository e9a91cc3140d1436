// The resend countdown of the e-mail code step: whole seconds, one tick a
// second, ending at 0.
import { ref, type Ref } from 'vue'

export const RESEND_SECONDS = 60

export interface Countdown {
  /** Seconds left; 0 when not running. */
  readonly seconds: Readonly<Ref<number>>
  readonly running: () => boolean
  /** Starts again from the full time. */
  start(): void
  stop(): void
}

export function createCountdown(total = RESEND_SECONDS): Countdown {
  const seconds = ref(0)
  let timer: ReturnType<typeof setInterval> | null = null

  function stop() {
    if (timer !== null) clearInterval(timer)
    timer = null
    seconds.value = 0
  }

  function start() {
    stop()
    seconds.value = total
    timer = setInterval(() => {
      seconds.value -= 1
      if (seconds.value <= 0) stop()
    }, 1000)
  }

  return { seconds, running: () => timer !== null, start, stop }
}

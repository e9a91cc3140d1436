// Playback positions as a clock: 05:09, or 01:05:09 from the first hour on
// (or always, when the caller asks for hours).

const pad = (n: number) => String(n).padStart(2, '0')

/** Whole seconds (rounded down); anything that is not a finite number reads as zero. */
export function formatClock(seconds: unknown, withHours = false): string {
  const whole = typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0
  const hours = Math.floor(whole / 3600)
  const minutes = Math.floor((whole % 3600) / 60)
  const rest = whole % 60
  const clock = `${pad(minutes)}:${pad(rest)}`
  return hours > 0 || withHours ? `${pad(hours)}:${clock}` : clock
}

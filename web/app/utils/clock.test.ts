import { describe, expect, it } from 'vitest'
import { formatClock } from './clock'

describe('clock', () => {
  it.each<[unknown, boolean, string]>([
    [0, false, '00:00'],
    [309, false, '05:09'],
    [309.999, false, '05:09'],
    [3599.5, false, '59:59'],
    [3600, false, '01:00:00'],
    [3909, false, '01:05:09'],
    [309, true, '00:05:09'],
    [36000 * 3 + 1, false, '30:00:01'],
    [Number.NaN, false, '00:00'],
    ['12', false, '00:00'],
    [undefined, true, '00:00:00'],
    [-5, false, '00:00'],
  ])('%j (hours %s) → %s', (seconds, withHours, shown) => {
    expect(formatClock(seconds, withHours)).toBe(shown)
  })
})

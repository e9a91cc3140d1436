import { describe, expect, it } from 'vitest'
import { completionEstimate, estimateSpeed } from './estimate'

const T0 = Date.parse('2026-03-01T10:00:00Z')
const at = (iso: string) => new Date(iso).getTime()

describe('completion estimate', () => {
  it.each<[unknown, number]>([
    [30, 30],
    [60, 60],
    [0.5, 0.5],
    [0, 30],
    [-4, 30],
    [undefined, 30],
    ['abc', 30],
    ['45', 45],
  ])('speed setting %j → %s', (configured, speed) => {
    expect(estimateSpeed(configured)).toBe(speed)
  })

  it('takes the last change, adds the processing time and rounds up to the minute', () => {
    // 1800 s of audio at 30×: 60 s after 10:00:30 is 10:01:30 → 10:02.
    const estimate = completionEstimate(
      { length: 1800, created_at: '2026-03-01T09:00:00Z', updated_at: '2026-03-01T10:00:30Z' },
      30,
      T0,
    )
    expect(estimate).toEqual({ at: new Date('2026-03-01T10:02:00Z'), minutes: 2 })
  })

  it('keeps a completion that already is a whole minute, and rounds a part second up', () => {
    expect(completionEstimate({ length: 3600, created_at: '2026-03-01T10:00:00Z' }, 60, T0)!.at).toEqual(
      new Date('2026-03-01T10:01:00Z'),
    )
    // 1 s of audio at 30× is 33.4 ms, rounded up to a whole millisecond, then to the minute.
    expect(completionEstimate({ length: 1, created_at: '2026-03-01T10:00:00Z' }, 30, T0)!.at).toEqual(
      new Date('2026-03-01T10:01:00Z'),
    )
  })

  it('never says less than one minute, even when the time has passed', () => {
    const estimate = completionEstimate({ length: 60, created_at: '2026-03-01T08:00:00Z' }, 30, T0)
    expect(estimate!.minutes).toBe(1)
    expect(
      completionEstimate({ length: 600, created_at: '2026-03-01T10:00:00Z' }, 30, at('2026-03-01T10:00:59Z'))!.minutes,
    ).toBe(1)
  })

  it.each([
    [{ length: 0, created_at: '2026-03-01T10:00:00Z' }],
    [{ length: -1, created_at: '2026-03-01T10:00:00Z' }],
    [{ length: null, created_at: '2026-03-01T10:00:00Z' }],
    [{ length: 60 }],
    [{ length: 60, created_at: 'not a date' }],
    [{ length: 60, updated_at: 'bad', created_at: '' }],
  ])('shows nothing for %j', (record) => {
    expect(completionEstimate(record, 30, T0)).toBeNull()
  })

  it('falls back to the creation time when the change time is invalid', () => {
    expect(
      completionEstimate({ length: 60, updated_at: 'bad', created_at: '2026-03-01T10:00:00Z' }, 30, T0)!.at,
    ).toEqual(new Date('2026-03-01T10:01:00Z'))
  })
})

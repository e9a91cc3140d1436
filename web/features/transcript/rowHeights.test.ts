import { describe, expect, it } from 'vitest'
import { RowHeights } from './rowHeights'

// Four rows estimated at 20 px, with row 1 measured at 50 and row 3 at 0.
function sample(): RowHeights {
  const heights = new RowHeights(4, 20)
  heights.measure(1, 50)
  heights.measure(3, 0)
  return heights
}

describe('row heights', () => {
  it.each([
    [0, 0],
    [1, 20],
    [2, 70],
    [3, 90],
    [4, 90],
    [-1, 0],
    [9, 90],
  ])('row %s starts at %s px', (index, offset) => {
    expect(sample().offsetOf(index)).toBe(offset)
  })

  it.each([
    [-5, 0],
    [0, 0],
    [19.9, 0],
    [20, 1],
    [69, 1],
    [70, 2],
    // The last row has no height: a position at or past the end lands on it.
    [90, 3],
    [500, 3],
  ])('the row at %s px is %s', (offset, index) => {
    expect(sample().indexAt(offset)).toBe(index)
  })

  it('counts unmeasured rows at the estimate and corrects them when measured', () => {
    const heights = new RowHeights(5_000, 40)
    expect(heights.total()).toBe(200_000)
    expect(heights.offsetOf(4_000)).toBe(160_000)
    expect(heights.isMeasured(10)).toBe(false)
    expect(heights.measure(10, 100)).toBe(true)
    expect(heights.isMeasured(10)).toBe(true)
    expect(heights.offsetOf(10)).toBe(400)
    expect(heights.offsetOf(11)).toBe(500)
    expect(heights.offsetOf(4_000)).toBe(160_060)
    expect(heights.indexAt(160_060)).toBe(4_000)
    // The same height again changes nothing; a nonsense one is ignored.
    expect(heights.measure(10, 100)).toBe(false)
    expect(heights.measure(11, Number.NaN)).toBe(false)
    expect(heights.measure(5_000, 10)).toBe(false)
    expect(heights.total()).toBe(200_060)
  })

  it('keeps measurements when rows are added and drops those of removed rows', () => {
    const heights = sample()
    heights.resize(6)
    expect(heights.offsetOf(4)).toBe(90)
    expect(heights.total()).toBe(130)
    expect(heights.isMeasured(1)).toBe(true)
    heights.resize(2)
    expect(heights.total()).toBe(70)
    heights.resize(3)
    expect(heights.total()).toBe(90)
  })

  it.each([
    // top, height, overscan, start, end
    [0, 60, 0, 0, 2],
    [0, 70, 0, 0, 2],
    [0, 71, 0, 0, 3],
    [25, 10, 1, 0, 3],
    [70, 0, 0, 2, 3],
    [1_000, 50, 2, 1, 4],
    [-40, 30, 0, 0, 1],
  ])('a viewport at %s px, %s px high, overscan %s renders rows %s to %s', (top, height, overscan, start, end) => {
    expect(sample().rangeFor(top, height, overscan)).toEqual({ start, end })
  })

  it('renders nothing of an empty list', () => {
    const heights = new RowHeights(0, 20)
    expect(heights.total()).toBe(0)
    expect(heights.indexAt(10)).toBe(-1)
    expect(heights.rangeFor(0, 500, 3)).toEqual({ start: 0, end: 0 })
  })
})

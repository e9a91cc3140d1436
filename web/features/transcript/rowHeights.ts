// Heights and offsets of a long list whose rows are only measured once they
// have been shown: unmeasured rows count at an estimate, so the list can be
// sized and a far row placed before it was ever rendered. A Fenwick tree keeps
// a measurement, an offset and the row at a scroll position all O(log n).

export interface RowRange {
  /** First row to render. */
  start: number
  /** One past the last row to render. */
  end: number
}

export class RowHeights {
  private heights: Float64Array
  private tree: Float64Array
  private measured: Uint8Array

  constructor(
    count: number,
    private readonly estimate: number,
  ) {
    this.heights = new Float64Array(count).fill(estimate)
    this.measured = new Uint8Array(count)
    this.tree = new Float64Array(count + 1)
    this.rebuild()
  }

  get count(): number {
    return this.heights.length
  }

  /** Changes the row count, keeping what was measured of the rows that remain. */
  resize(count: number): void {
    if (count === this.count) return
    const heights = new Float64Array(count).fill(this.estimate)
    const measured = new Uint8Array(count)
    const kept = Math.min(count, this.count)
    heights.set(this.heights.subarray(0, kept))
    measured.set(this.measured.subarray(0, kept))
    this.heights = heights
    this.measured = measured
    this.tree = new Float64Array(count + 1)
    this.rebuild()
  }

  /** Records a row's rendered height; returns whether anything changed. */
  measure(index: number, height: number): boolean {
    if (index < 0 || index >= this.count || !(height >= 0)) return false
    const change = height - this.heights[index]!
    this.measured[index] = 1
    if (change === 0) return false
    this.heights[index] = height
    for (let at = index + 1; at <= this.count; at += at & -at) this.tree[at]! += change
    return true
  }

  isMeasured(index: number): boolean {
    return this.measured[index] === 1
  }

  heightOf(index: number): number {
    return this.heights[index] ?? 0
  }

  /** The distance from the top of the list to the top of a row (the total for `count`). */
  offsetOf(index: number): number {
    let sum = 0
    for (let at = Math.min(Math.max(index, 0), this.count); at > 0; at -= at & -at) sum += this.tree[at]!
    return sum
  }

  total(): number {
    return this.offsetOf(this.count)
  }

  /** The row covering `offset`: the first whose bottom lies below it; clamped to the list. */
  indexAt(offset: number): number {
    if (this.count === 0) return -1
    let index = 0
    let rest = offset
    for (let step = highestBit(this.count); step > 0; step >>= 1) {
      const next = index + step
      if (next <= this.count && this.tree[next]! <= rest) {
        index = next
        rest -= this.tree[next]!
      }
    }
    return Math.min(index, this.count - 1)
  }

  /** The rows to render for a viewport from `top` of `height` pixels, with `overscan` rows either side. */
  rangeFor(top: number, height: number, overscan: number): RowRange {
    if (this.count === 0) return { start: 0, end: 0 }
    const first = this.indexAt(Math.max(top, 0))
    const last = this.indexAt(Math.max(top + height, 0) - 0.5)
    return { start: Math.max(first - overscan, 0), end: Math.min(Math.max(last, first) + 1 + overscan, this.count) }
  }

  private rebuild(): void {
    this.tree.fill(0)
    for (let i = 1; i <= this.count; i++) {
      this.tree[i]! += this.heights[i - 1]!
      const parent = i + (i & -i)
      if (parent <= this.count) this.tree[parent]! += this.tree[i]!
    }
  }
}

function highestBit(n: number): number {
  let bit = 1
  while (bit * 2 <= n) bit *= 2
  return bit
}

import { describe, expect, it } from 'vitest'
import { normalizeRegion, regionIcons } from './region'

describe('region', () => {
  it.each([
    ['us', 'us'],
    ['cn', 'cn'],
    ['eu', 'cn'],
    ['US', 'cn'],
    ['', 'cn'],
    [undefined, 'cn'],
  ])('%j counts as %s', (value, want) => {
    expect(normalizeRegion(value)).toBe(want)
  })

  it('gives each region its own icon set', () => {
    expect(regionIcons('us').large).not.toBe(regionIcons('cn').large)
    expect(regionIcons('eu')).toEqual(regionIcons('cn'))
    for (const set of [regionIcons('us'), regionIcons('cn')]) {
      expect(set.ico).toMatch(/\.ico$/)
      expect(set.small).toMatch(/\.svg$/)
      expect(set.large).toMatch(/\.svg$/)
    }
  })
})

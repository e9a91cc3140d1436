import { describe, expect, it } from 'vitest'
import type { SharingLevel } from './record'
import { effectiveLevel, isLevelDisabled, isSharedFolder, shareLink } from './sharing'

describe('sharing', () => {
  it.each<[SharingLevel | null | undefined, boolean, SharingLevel]>([
    ['public', false, 'public'],
    ['public', true, 'public'],
    ['workspace', false, 'workspace'],
    ['private', false, 'private'],
    ['private', true, 'workspace'],
    [undefined, false, 'private'],
    [null, true, 'workspace'],
  ])('stored %j, in a shared folder %s → %s', (stored, shared, shown) => {
    expect(effectiveLevel(stored, shared)).toBe(shown)
  })

  it('only "Only me" is barred, and only by a shared folder', () => {
    expect(isLevelDisabled('private', true)).toBe(true)
    expect(isLevelDisabled('private', false)).toBe(false)
    expect(isLevelDisabled('workspace', true)).toBe(false)
    expect(isLevelDisabled('public', true)).toBe(false)
  })

  it.each([
    ['my_space', false],
    ['shared_space', true],
    ['teamspace', true],
  ])('a folder of %s is shared: %s', (space, shared) => {
    expect(isSharedFolder({ space })).toBe(shared)
  })

  it('resolves the page path against the first usable base', () => {
    expect(shareLink('/de/file/t1?view=summary', ['https://skivra.example', 'http://x'])).toBe(
      'https://skivra.example/de/file/t1?view=summary',
    )
    expect(shareLink('/file/t1', ['', 'not a url', 'http://127.0.0.1:8787'])).toBe('http://127.0.0.1:8787/file/t1')
    expect(shareLink('/file/t1', [undefined, null])).toBe('/file/t1')
  })
})

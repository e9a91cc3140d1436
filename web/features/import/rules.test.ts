import { describe, expect, it } from 'vitest'
import {
  extensionOf,
  formatDuration,
  formatSize,
  initialLanguage,
  MAX_FILES,
  PICKER_ACCEPT,
  screenFiles,
  sizeLimitMb,
  type PickedFile,
} from './rules'

const MB = 1024 * 1024
const file = (name: string, size = 1000): PickedFile => ({ name, size, type: '' })

describe('screening picked files', () => {
  it.each([
    // name, size, region, expected
    ['talk.mp3', 600 * MB, 'cn', 'file_size_limit'],
    ['talk.mp4', 600 * MB, 'cn', 'accepted'],
    ['talk.mp3', 600 * MB, 'us', 'accepted'],
    ['talk.mp3', 512 * MB, 'cn', 'accepted'],
    ['talk.mp3', 512 * MB + 1, 'cn', 'file_size_limit'],
    ['talk.mp3', 2048 * MB, 'us', 'accepted'],
    ['talk.wav', 2048 * MB + 1, 'us', 'file_size_limit'],
    ['talk.mp4', 2048 * MB + 1, 'cn', 'file_size_limit'],
    ['LOUD.WAV', 10, 'cn', 'accepted'],
    ['Clip.Mp4', 600 * MB, 'cn', 'accepted'],
    ['README', 10, 'us', 'unsupported_extension'],
    ['notes.txt', 10, 'us', 'unsupported_extension'],
    ['archive.mp3.zip', 10, 'us', 'unsupported_extension'],
    ['trailing.', 10, 'us', 'unsupported_extension'],
    ['huge.txt', 5000 * MB, 'us', 'unsupported_extension'],
  ] as const)('%s of %d bytes in region %s: %s', (name, size, region, expected) => {
    const { accepted, rejected } = screenFiles([file(name, size)], 0, region)
    if (expected === 'accepted') expect(accepted.map((f) => f.name)).toEqual([name])
    else expect(rejected).toEqual([{ file: file(name, size), reason: expected }])
  })

  it('takes ten of eleven acceptable files and rejects the eleventh for the count', () => {
    const files = Array.from({ length: 11 }, (_, i) => file(`f${i}.m4a`))
    const { accepted, rejected } = screenFiles(files, 0, 'us')
    expect(accepted).toHaveLength(MAX_FILES)
    expect(rejected).toEqual([{ file: files[10], reason: 'file_count_limit' }])
  })

  it('counts the items already held, and checks the type before the count', () => {
    const { accepted, rejected } = screenFiles([file('a.ogg'), file('b.doc'), file('c.ogg')], 9, 'us')
    expect(accepted.map((f) => f.name)).toEqual(['a.ogg'])
    expect(rejected.map((r) => [r.file.name, r.reason])).toEqual([
      ['b.doc', 'unsupported_extension'],
      ['c.ogg', 'file_count_limit'],
    ])
  })

  it('gives the extension after the last dot in lower case, none without a dot', () => {
    expect([extensionOf('a.b.FLAC'), extensionOf('noext'), extensionOf('.webm')]).toEqual(['flac', null, 'webm'])
    expect(sizeLimitMb('cn', 'wav')).toBe(512)
    expect(PICKER_ACCEPT).toBe('.wav,.mp3,.mp4,.m4a,.wma,.aac,.ogg,.amr,.flac,.webm')
  })
})

describe('display', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [MB - 1, '1024 KB'],
    [MB, '1.0 MB'],
    [Math.round(2.25 * MB), '2.3 MB'],
    [600 * MB, '600.0 MB'],
  ])('%d bytes show as %s', (bytes, text) => expect(formatSize(bytes)).toBe(text))

  it.each([
    [0, '0s'],
    [59.6, '1m 0s'],
    [125, '2m 5s'],
    [3600, '1h 0m 0s'],
    [7384, '2h 3m 4s'],
    [-3, '0s'],
    [Number.NaN, '0s'],
  ])('%d seconds show as %s', (seconds, text) => expect(formatDuration(seconds)).toBe(text))
})

describe('initial language', () => {
  it.each([
    ['us', null, 'auto'],
    ['cn', null, 'zh-CN'],
    ['cn', 'zh-CN-sichuan', 'zh-CN-sichuan'],
    ['us', 'nb', 'nb'],
    // A choice made under the other region is not offered here.
    ['us', 'zh-CN-sichuan', 'auto'],
    ['cn', 'nonsense', 'zh-CN'],
  ] as const)('region %s with %s stored starts with %s', (region, stored, expected) => {
    expect(initialLanguage(region, stored)).toBe(expected)
  })
})

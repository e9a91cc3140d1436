import { describe, expect, it } from 'vitest'
import type { Sentence } from './record'
import { createSpeakerColours, joinTexts, mergeSentences } from './transcriptDisplay'

let clock = 0
function s(speaker_id: string, text: string): Sentence {
  clock += 1000
  return { start_time: clock, end_time: clock + 900, speaker_id, text }
}

describe('merging', () => {
  it.each([
    ['Hello', 'world', 'Hello world'],
    ['Hello  ', '  world', 'Hello world'],
    ['Done.', 'Next', 'Done.Next'],
    ['count 3', '4 more', 'count 3 4 more'],
    ['Über', 'élan', 'Über élan'],
    ['你好。', '今天', '你好。今天'],
    ['我们讨论', '了预算', '我们讨论了预算'],
    ['会议开始', 'OK', '会议开始OK'],
    ['version 2', '版本', 'version 2版本'],
    ['こんにちは', 'ありがとう', 'こんにちはありがとう'],
    ['', 'start', 'start'],
  ])('%j + %j → %j', (first, second, joined) => {
    expect(joinTexts(first, second)).toBe(joined)
  })

  it('merges a run whose texts total 499 characters but not 500', () => {
    const a = 'a'.repeat(250)
    expect(mergeSentences([s('1', a), s('1', 'b'.repeat(249))])).toHaveLength(1)
    expect(mergeSentences([s('1', a), s('1', 'b'.repeat(250))])).toHaveLength(2)
  })

  it('measures the limit on the joined text so far, not on the first sentence', () => {
    const blocks = mergeSentences([s('1', 'x'.repeat(200)), s('1', 'y'.repeat(200)), s('1', 'z'.repeat(99))])
    // 200 + 1 blank + 200 = 401 so far; 401 + 99 = 500 is not below the limit.
    expect(blocks.map((b) => b.sentences.length)).toEqual([2, 1])
  })

  it('opens a block at every change of speaker and keeps times and members', () => {
    const input = [
      s('1', 'One'),
      s('1', 'two'),
      s('2', '三'),
      s('1', 'four'),
      s('Unknown', 'five'),
      s('Unknown', 'six'),
    ]
    const blocks = mergeSentences(input)
    expect(blocks.map((b) => [b.speaker_id, b.text])).toEqual([
      ['1', 'One two'],
      ['2', '三'],
      ['1', 'four'],
      ['Unknown', 'five six'],
    ])
    expect(blocks[0]).toMatchObject({ start_time: input[0]!.start_time, end_time: input[1]!.end_time })
    expect(blocks[0]!.sentences).toEqual([input[0], input[1]])
  })

  it('leaves the sentences it was given untouched', () => {
    const input = [s('1', 'One '), s('1', ' two')]
    const copy = structuredClone(input)
    mergeSentences(input)
    expect(input).toEqual(copy)
  })
})

describe('speaker colours', () => {
  it.each([
    ['0', '#6366f1'], // indigo
    ['5', '#06b6d4'], // cyan
    ['7', '#a855f7'], // purple
    ['10', '#8b5cf6'], // violet
    ['15', '#ef4444'], // red
  ])('speaker %s is always %s', (id, colour) => {
    expect(createSpeakerColours(() => 0.5)(id)).toBe(colour)
    expect(createSpeakerColours(() => 0.1)(id)).toBe(colour)
  })

  it('has a fixed colour for 0 to 15 except 6, each a different one', () => {
    const colourOf = createSpeakerColours(() => 0)
    const ids = Array.from({ length: 16 }, (_, i) => String(i)).filter((id) => id !== '6')
    expect(new Set(ids.map(colourOf)).size).toBe(ids.length)
    expect(colourOf('6')).toBe('#000006')
  })

  it('gives speaker 6 and unlisted ids a random colour mixed with the id, kept once made', () => {
    const draws = [0.25, 0.75, 0.5]
    const colourOf = createSpeakerColours(() => draws.shift()!)
    // 0x400000 ^ 6
    expect(colourOf('6')).toBe('#400006')
    expect(colourOf('6')).toBe('#400006')
    // 0xc00000 ^ 16
    expect(colourOf('16')).toBe('#c00010')
    expect(colourOf('Unknown')).toBe('#800000')
    expect(draws).toEqual([])
  })
})

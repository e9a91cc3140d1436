import { describe, expect, it } from 'vitest'
import { isPlaying, playingAt, rowIndexForTime, splitSpeakerMentions, transcriptText, type TimedLine } from './rows'

const line = (start_time: number, end_time: number, speaker_id = '1', text = 'x'): TimedLine => ({
  start_time,
  end_time,
  speaker_id,
  text,
})

describe('transcript rows', () => {
  it.each([
    [0.999, false],
    [1, true],
    [1.9995, true],
    [2, false],
  ])('a line from 1000 to 2000 ms is playing at %s s: %s', (seconds, playing) => {
    expect(isPlaying(line(1000, 2000), seconds)).toBe(playing)
  })

  it.each([
    [0, 0],
    [1999, 0],
    [2000, 1],
    [4500, 2],
    [9000, 2],
  ])('an outline time of %s ms shows row %s', (ms, index) => {
    const rows = [line(0, 2000), line(2000, 4000), line(4000, 6000)]
    expect(rowIndexForTime(rows, ms)).toBe(index)
  })

  it('finds no row in an empty transcript', () => {
    expect(rowIndexForTime([], 100)).toBe(-1)
    expect(playingAt([], 1)).toBeNull()
  })

  // A plain row, a merged block with a gap inside, a gap, a last row.
  const played = [
    line(0, 1000),
    { ...line(1000, 4000), sentences: [line(1000, 2000), line(2500, 4000)] },
    line(5000, 6000),
  ]
  it.each([
    [0, { index: 0, start: 0 }],
    [0.9995, { index: 0, start: 0 }],
    [1, { index: 1, start: 1000 }],
    [2.2, null],
    [3.9, { index: 1, start: 2500 }],
    [4.5, null],
    [5, { index: 2, start: 5000 }],
    [6, null],
    [-1, null],
  ])('at %s s the played line is %j', (seconds, found) => {
    expect(playingAt(played, seconds)).toEqual(found)
  })

  it('copies one line per row with label, time and text', () => {
    const rows = [line(0, 1, '1', 'Hello there'), line(3_909_000, 3_910_000, 'Unknown', '好的')]
    const label = (id: string) => (id === 'Unknown' ? 'Unknown' : `Speaker ${id}`)
    expect(transcriptText(rows, label)).toBe('Speaker 1 00:00 Hello there\nUnknown 01:05:09 好的')
  })

  it.each([
    ['发言人1说了预算', [{ speaker: '1' }, { text: '说了预算' }]],
    [
      '同意发言人 2 和发言人12。',
      [{ text: '同意' }, { speaker: '2' }, { text: ' 和' }, { speaker: '12' }, { text: '。' }],
    ],
    ['No speakers here', [{ text: 'No speakers here' }]],
    ['发言人说', [{ text: '发言人说' }]],
    ['', []],
  ])('%j splits into %j', (text, parts) => {
    expect(splitSpeakerMentions(text)).toEqual(parts)
  })
})

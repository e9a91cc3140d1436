import { describe, expect, it } from 'vitest'
import {
  displayTitle,
  formatDuration,
  ICON_COLORS,
  initialOf,
  isTranscribing,
  normalizeIconData,
  randomIconData,
  FOLDER_ICON_NAMES,
  TEAMSPACE_ICON_NAMES,
} from './model'

describe('icon data', () => {
  it.each<[string, unknown, 'teamspace' | 'folder', ReturnType<typeof normalizeIconData>]>([
    [
      'a colour outside the ten becomes neutral',
      { type: 'icon', icon: { color: 'purple', name: 'rocket' } },
      'teamspace',
      { type: 'icon', icon: { color: 'neutral', name: 'rocket' }, emoji: '' },
    ],
    [
      'a colour of another case is not one of the ten',
      { icon: { color: 'Blue', name: 'star' } },
      'folder',
      { type: 'icon', icon: { color: 'neutral', name: 'star' }, emoji: '' },
    ],
    [
      'a known colour stays',
      { type: 'icon', icon: { color: 'fuchsia', name: 'book' } },
      'folder',
      { type: 'icon', icon: { color: 'fuchsia', name: 'book' }, emoji: '' },
    ],
    [
      'nothing stored: the teamspace default',
      null,
      'teamspace',
      { type: 'icon', icon: { color: 'neutral', name: 'group' }, emoji: '' },
    ],
    [
      'nothing stored: the folder default',
      'garbage',
      'folder',
      { type: 'icon', icon: { color: 'neutral', name: 'folder' }, emoji: '' },
    ],
    [
      'an emoji stays an emoji',
      { type: 'emoji', emoji: '🚀', icon: { color: 'red' } },
      'folder',
      { type: 'emoji', icon: { color: 'red', name: 'folder' }, emoji: '🚀' },
    ],
    [
      'an unknown type counts as icon',
      { type: 'picture', emoji: 5 },
      'folder',
      { type: 'icon', icon: { color: 'neutral', name: 'folder' }, emoji: '' },
    ],
  ])('%s', (_, raw, owner, expected) => {
    expect(normalizeIconData(raw, owner)).toEqual(expected)
  })

  it('new icons come from the ten colours and the owner’s names, at both ends of the random range', () => {
    for (const r of [0, 0.5, 0.999999]) {
      const team = randomIconData('teamspace', () => r)
      const fold = randomIconData('folder', () => r)
      expect(ICON_COLORS).toContain(team.icon.color)
      expect(TEAMSPACE_ICON_NAMES).toContain(team.icon.name)
      expect(FOLDER_ICON_NAMES).toContain(fold.icon.name)
    }
  })
})

describe('display rules', () => {
  it.each([
    [undefined, '--:--'],
    [Number.NaN, '--:--'],
    [-1, '--:--'],
    [0, '00:00'],
    [309.9, '05:09'],
    [3599, '59:59'],
    [3909, '01:05:09'],
  ])('duration %s shows as %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text)
  })

  it.each([
    [{ payed: true, status: 0 }, true],
    [{ payed: true, status: 8 }, true],
    [{ payed: true, status: 9 }, false],
    [{ payed: false, status: 0 }, false],
    [{ payed: true, status: null }, true],
  ])('transcribing %o is %s', (item, expected) => {
    expect(isTranscribing(item)).toBe(expected)
  })

  it('an empty title falls back to the translated default with the creation time', () => {
    const untitled = (d: string) => `New Recording ${d}`
    expect(displayTitle({ filename: '  Standup  ' }, 'en', untitled)).toBe('Standup')
    expect(displayTitle({ filename: ' ', created_at: '2026-03-04T05:06:07' }, 'en', untitled)).toBe(
      'New Recording 03/04/26, 05:06:07',
    )
    expect(displayTitle({ filename: null, created_at: 'nonsense' }, 'en', untitled)).toBe('New Recording')
  })

  it('the initial is the first letter of the first non-blank text', () => {
    expect(initialOf(null, '  ', 'émile', 'x')).toBe('É')
    expect(initialOf(undefined, '')).toBe('')
  })
})

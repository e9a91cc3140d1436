import { describe, expect, it } from 'vitest'
import { baseEmoji, findEmoji, loadEmoji, searchEmoji, withSkinTone, type SkinTone } from './emoji'
import { iconClass, searchIcons, COLOR_CLASSES } from './iconSet'
import { ICON_COLORS, FOLDER_ICON_NAMES, TEAMSPACE_ICON_NAMES } from './model'

describe('skin tones', () => {
  it.each<[string, boolean, SkinTone, string]>([
    ['👍', true, 0, '👍'],
    ['👍', true, 1, '👍🏻'],
    ['👍', true, 5, '👍🏿'],
    // The presentation selector gives way to the modifier.
    ['✌️', true, 3, '✌🏽'],
    // A joined sequence takes the modifier on its first person.
    ['🧑‍💻', true, 2, '🧑🏼‍💻'],
    ['🤝', false, 4, '🤝'],
    ['👍🏾', true, 1, '👍🏻'],
    ['👍🏾', true, 0, '👍'],
  ])('%s (tones %s) in tone %i is %s', (emoji, skins, tone, expected) => {
    expect(withSkinTone({ emoji, skins }, tone)).toBe(expected)
  })

  it('finds the entry of an emoji in any tone, so a new tone re-picks it', async () => {
    const categories = await loadEmoji()
    const toned = withSkinTone(findEmoji(categories, '👋')!, 4)
    expect(baseEmoji(toned)).toBe('👋')
    expect(findEmoji(categories, toned)?.name).toBe('waving hand')
  })
})

describe('bundled emoji data', () => {
  it('every entry is one emoji with a name, and tone-taking entries accept a modifier', async () => {
    const categories = await loadEmoji()
    const seen = new Set<string>()
    for (const category of categories) {
      for (const e of category.emojis) {
        expect(e.name.length).toBeGreaterThan(0)
        expect(seen.has(e.emoji)).toBe(false)
        seen.add(e.emoji)
        const graphemes = [...new Intl.Segmenter('en', { granularity: 'grapheme' }).segment(withSkinTone(e, 3))]
        expect(graphemes).toHaveLength(1)
      }
    }
  })

  it('search matches names and keywords, all words required', async () => {
    const categories = await loadEmoji()
    const names = (q: string) => searchEmoji(categories, q).flatMap((c) => c.emojis.map((e) => e.name))
    expect(names('rocket')).toEqual(['rocket'])
    expect(names('coffee')).toContain('hot beverage')
    expect(names('heart love blue')).toEqual(['blue heart'])
    expect(names('zzzz-nothing')).toEqual([])
  })
})

describe('icon set', () => {
  it('draws every default name of teamspaces and folders from the bundled set', () => {
    const drawn = (names: string[], owner: 'teamspace' | 'folder') => names.map((n) => iconClass(n, owner))
    expect(drawn(TEAMSPACE_ICON_NAMES, 'teamspace')).toEqual([
      'i-lucide-group',
      'i-lucide-briefcase',
      'i-lucide-building',
      'i-lucide-lightbulb',
      'i-lucide-coffee',
      'i-lucide-orbit',
      'i-lucide-rocket',
      'i-lucide-star',
    ])
    expect(drawn(FOLDER_ICON_NAMES, 'folder')).toEqual([
      'i-lucide-folder',
      'i-lucide-folder-open',
      'i-lucide-archive',
      'i-lucide-book',
      'i-lucide-cloud',
      'i-lucide-mic',
      'i-lucide-music',
      'i-lucide-star',
    ])
  })

  it('draws an unknown name as the owner’s default', () => {
    expect(iconClass('no-such-icon', 'folder')).toBe('i-lucide-folder')
    expect(iconClass('../x', 'teamspace')).toBe('i-lucide-group')
  })

  it('has a tint for each of the ten colours', () => {
    expect(Object.keys(COLOR_CLASSES).sort()).toEqual([...ICON_COLORS].sort())
  })

  it('search filters the name list', () => {
    expect(searchIcons('folder')).toEqual(['folder', 'folder-open'])
    expect(searchIcons('')).toContain('rocket')
  })
})

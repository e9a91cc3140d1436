// The emoji of the icon picker: a small data set bundled with the site (no
// request leaves the machine), searched by name and keyword, with the five
// skin-tone modifiers for emoji that take one.

export interface EmojiEntry {
  emoji: string
  name: string
  keywords: string[]
  /** Takes a skin-tone modifier. */
  skins: boolean
}

export interface EmojiCategory {
  id: string
  emojis: EmojiEntry[]
}

/** No modifier, then light to dark (Fitzpatrick types 1-2 to 6). */
export const SKIN_TONES = ['', '\u{1F3FB}', '\u{1F3FC}', '\u{1F3FD}', '\u{1F3FE}', '\u{1F3FF}'] as const
export type SkinTone = 0 | 1 | 2 | 3 | 4 | 5

const VARIATION_SELECTOR = '\uFE0F'
const MODIFIER = /[\u{1F3FB}-\u{1F3FF}]/gu

/** Strips a skin tone (and the presentation selector it replaces) back to the base emoji. */
export function baseEmoji(emoji: string): string {
  return emoji.replace(MODIFIER, '')
}

/**
 * The emoji in a tone: the modifier follows the first character (replacing
 * its presentation selector); an emoji without tones stays as it is.
 */
export function withSkinTone(entry: Pick<EmojiEntry, 'emoji' | 'skins'>, tone: SkinTone): string {
  const base = baseEmoji(entry.emoji)
  if (!entry.skins || tone === 0) return base
  const [first, ...rest] = [...base]
  const tail = rest.join('')
  const afterFirst = tail.startsWith(VARIATION_SELECTOR) ? tail.slice(1) : tail
  return `${first}${SKIN_TONES[tone]}${afterFirst}`
}

/** The data set entry of an emoji text in any tone, or undefined. */
export function findEmoji(categories: EmojiCategory[], emoji: string): EmojiEntry | undefined {
  const base = baseEmoji(emoji)
  for (const category of categories) {
    const found = category.emojis.find((e) => baseEmoji(e.emoji) === base || e.emoji === base)
    if (found) return found
  }
  return undefined
}

export function searchEmoji(categories: EmojiCategory[], query: string): EmojiCategory[] {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean)
  if (!words.length) return categories
  return categories
    .map((c) => ({
      ...c,
      emojis: c.emojis.filter((e) => {
        const text = `${e.name} ${e.keywords.join(' ')}`.toLowerCase()
        return words.every((w) => text.includes(w))
      }),
    }))
    .filter((c) => c.emojis.length)
}

let loading: Promise<EmojiCategory[]> | null = null

/** The bundled data set, loaded once on first use (a separate chunk of the site). */
export function loadEmoji(): Promise<EmojiCategory[]> {
  loading ??= import('./emojiData.json')
    .then((m) => (m.default as { categories: EmojiCategory[] }).categories)
    .catch((error) => {
      loading = null
      throw error
    })
  return loading
}

// The greeting on the home page of region "cn": four slots of the day.

export type GreetingSlot = 'morning' | 'noon' | 'afternoon' | 'evening'

export function greetingSlot(date: Date): GreetingSlot {
  const h = date.getHours()
  if (h >= 5 && h < 12) return 'morning'
  if (h >= 12 && h < 14) return 'noon'
  if (h >= 14 && h < 18) return 'afternoon'
  return 'evening'
}

/** The full name in region "cn"; elsewhere the first word; null when the user has none. */
export function greetingName(name: string | null | undefined, region: 'us' | 'cn'): string | null {
  const trimmed = (name ?? '').trim()
  if (!trimmed) return null
  return region === 'cn' ? trimmed : trimmed.split(/\s+/)[0]!
}

// "Recent files" groups its rows by the local calendar day they were made,
// keeping the feed's order; a label says "Today", "Yesterday" or the date.
import { formatShortDate, parseDate } from './model'

export interface DayLabels {
  today: string
  yesterday: string
  unknown: string
}

export interface DayGroup<T> {
  key: string
  label: string
  items: T[]
}

function dayKey(date: Date): string {
  return `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`
}

export function dayLabel(date: Date | null, now: Date, locale: string, labels: DayLabels): string {
  if (!date) return labels.unknown
  if (dayKey(date) === dayKey(now)) return labels.today
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1)
  if (dayKey(date) === dayKey(yesterday)) return labels.yesterday
  return formatShortDate(date, locale, now)
}

export function groupByDay<T extends { created_at?: string | null }>(
  items: readonly T[],
  now: Date,
  locale: string,
  labels: DayLabels,
): DayGroup<T>[] {
  const groups = new Map<string, DayGroup<T>>()
  for (const item of items) {
    const date = parseDate(item.created_at)
    const key = date ? dayKey(date) : 'unknown'
    let group = groups.get(key)
    if (!group) {
      group = { key, label: dayLabel(date, now, locale, labels), items: [] }
      groups.set(key, group)
    }
    group.items.push(item)
  }
  return [...groups.values()]
}

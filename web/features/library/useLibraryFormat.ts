// Texts every meeting row shows, in the interface language.
import { displayTitle, formatClock, formatShortDate, parseDate, type MeetingItem } from './model'

export function useLibraryFormat() {
  const { t, locale } = useI18n()
  return {
    title: (item: Pick<MeetingItem, 'filename' | 'created_at'>) =>
      displayTitle(item, locale.value, (datetime) => t('library.untitled', { datetime })),
    clock: (value: unknown) => formatClock(value, locale.value),
    /** Short date (year only when not this year), optionally with the time. */
    date: (value: unknown, withTime = false) => {
      const date = parseDate(value)
      return date ? formatShortDate(date, locale.value, new Date(), withTime) : '—'
    },
  }
}

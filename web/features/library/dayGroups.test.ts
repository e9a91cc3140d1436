import { describe, expect, it } from 'vitest'
import { groupByDay } from './dayGroups'
import de from '../../locales/de.json'
import en from '../../locales/en.json'
import es from '../../locales/es.json'
import fr from '../../locales/fr.json'
import it_ from '../../locales/it.json'

type Messages = { library: { recent: { today: string; yesterday: string; unknownDate: string } } }
const LOCALES: Array<[string, Messages]> = [
  ['en', en as unknown as Messages],
  ['de', de as unknown as Messages],
  ['fr', fr as unknown as Messages],
  ['es', es as unknown as Messages],
  ['it', it_ as unknown as Messages],
]

// A local noon, so the day never shifts whatever zone the tests run in.
const NOW = new Date(2026, 11, 14, 12, 0, 0)
const at = (y: number, m: number, d: number, h = 9) => new Date(y, m, d, h).toISOString()

describe('day groups of recent files', () => {
  it.each(LOCALES)('labels in %s', (code, messages) => {
    const labels = {
      today: messages.library.recent.today,
      yesterday: messages.library.recent.yesterday,
      unknown: messages.library.recent.unknownDate,
    }
    const groups = groupByDay(
      [
        { token: 'a', created_at: at(2026, 11, 14, 11) },
        { token: 'b', created_at: at(2026, 11, 13, 23) },
        { token: 'c', created_at: at(2026, 11, 14, 1) },
        { token: 'd', created_at: at(2026, 10, 2) },
        { token: 'e', created_at: at(2025, 11, 31) },
        { token: 'f', created_at: 'not a date' },
        { token: 'g', created_at: null },
      ],
      NOW,
      code,
      labels,
    )
    const short = (d: Date, year: boolean) =>
      new Intl.DateTimeFormat(code, { month: 'short', day: 'numeric', ...(year ? { year: 'numeric' } : {}) }).format(d)
    expect(groups.map((g) => [g.label, g.items.map((i) => i.token)])).toEqual([
      [labels.today, ['a', 'c']],
      [labels.yesterday, ['b']],
      [short(new Date(2026, 10, 2), false), ['d']],
      [short(new Date(2025, 11, 31), true), ['e']],
      [labels.unknown, ['f', 'g']],
    ])
    // Every language has its own words, none left in English by mistake.
    if (code !== 'en') expect(labels.today).not.toBe(en.library.recent.today)
    expect(new Set(Object.values(labels)).size).toBe(3)
  })

  it('yesterday across a month and a year boundary', () => {
    const labels = { today: 'T', yesterday: 'Y', unknown: 'U' }
    const newYear = new Date(2027, 0, 1, 0, 30)
    expect(groupByDay([{ created_at: at(2026, 11, 31, 22) }], newYear, 'en', labels)[0]!.label).toBe('Y')
  })
})

import { beforeAll, describe, expect, it } from 'vitest'
import { dateChipLabel, eventSpan, folderChip, participantsChip } from './facts'

const NOW = Date.parse('2026-03-10T12:00:00Z')

describe('meeting facts', () => {
  // Clock texts are read in UTC whatever the machine's zone.
  beforeAll(() => {
    process.env.TZ = 'UTC'
  })

  it('names the last folder added and counts the others', () => {
    expect(folderChip([])).toBeNull()
    const folder = (name: string) => ({ token: name, name, space: 'my_space' as const })
    expect(folderChip([folder('A')])).toEqual({ name: 'A', others: 0 })
    expect(folderChip([folder('A'), folder('B'), folder('C')])).toEqual({ name: 'C', others: 2 })
  })

  it.each([
    ['2026-03-10T15:30:00Z', '3:30 PM'],
    ['2026-03-09T12:00:00Z', '12:00 PM'],
    ['2026-03-09T11:59:00Z', 'Mar 9'],
    ['2026-03-12T08:00:00Z', 'Mar 12'],
    ['garbage', ''],
  ])('a date of %s shows as %j', (iso, shown) => {
    expect(dateChipLabel(iso, NOW, 'en-US').replace(/\u202f/g, ' ')).toBe(shown)
  })

  it('spans an event as date, start and end on a 24-hour clock', () => {
    expect(eventSpan('2026-03-10T14:00:00Z', '2026-03-10T15:30:00Z', 'en-GB')).toBe('10 Mar 2026 · 14:00 ~ 15:30')
  })

  it.each([
    [[], 'meeting.facts.me', {}],
    [[{ display_name: 'Bo', email: 'bo@x.test' }], 'meeting.facts.meAndOne', { name: 'Bo' }],
    [[{ email: 'bo@x.test' }, { display_name: 'Cy' }], 'meeting.facts.meAndMore', { name: 'bo@x.test', count: 1 }],
    [[{}, {}, {}], 'meeting.facts.meAndMore', { name: '—', count: 2 }],
  ])('participants %j read %s %j', (participants, key, values) => {
    expect(participantsChip(participants)).toEqual({ key, values })
  })
})

import { describe, expect, it } from 'vitest'
import { queryForSelection, selectionFromQuery, type PageQuery, timeFromQuery } from './viewQuery'

describe('view and sidebar tab from the query', () => {
  it.each<[PageQuery, string, string]>([
    [{}, 'summary', 'chat'],
    [{ view: 'transcript' }, 'transcript', 'chat'],
    [{ view: 'notepad', tab: 'transcript' }, 'notepad', 'transcript'],
    [{ view: 'chat', tab: 'chat' }, 'chat', 'chat'],
    [{ view: 'outline' }, 'summary', 'chat'],
    [{ view: 'SUMMARY' }, 'summary', 'chat'],
    [{ tab: 'notepad' }, 'notepad', 'chat'],
    [{ tab: 'notepad', view: 'transcript' }, 'notepad', 'transcript'],
    [{ tab: 'notepad', view: 'chat' }, 'notepad', 'chat'],
    [{ tab: 'summary' }, 'summary', 'chat'],
    [{ view: ['transcript', 'chat'], tab: ['transcript'] }, 'transcript', 'transcript'],
    [{ view: null, tab: null }, 'summary', 'chat'],
  ])('%j opens %s with the sidebar on %s', (query, view, tab) => {
    expect(selectionFromQuery(query)).toEqual({ view, tab })
  })

  it('rewrites the query only when it opens something else, keeping other parameters', () => {
    expect(queryForSelection({ view: 'summary', tab: 'chat', x: '1' }, 'summary', 'chat')).toBeNull()
    expect(queryForSelection({ x: '1' }, 'summary', 'chat')).toBeNull()
    expect(queryForSelection({ tab: 'notepad', view: 'transcript' }, 'notepad', 'transcript')).toBeNull()
    expect(queryForSelection({ x: '1' }, 'transcript', 'chat')).toEqual({ x: '1', view: 'transcript', tab: 'chat' })
    expect(queryForSelection({ tab: 'notepad', view: 'transcript' }, 'notepad', 'chat')).toEqual({
      view: 'notepad',
      tab: 'chat',
    })
  })

  it('a rewritten query opens what it was written for', () => {
    for (const view of ['summary', 'transcript', 'notepad', 'chat'] as const) {
      for (const tab of ['chat', 'transcript'] as const) {
        expect(selectionFromQuery(queryForSelection({}, view, tab) ?? {})).toEqual({ view, tab })
      }
    }
  })
})

describe('a moment named in the query', () => {
  it('takes whole seconds only', () => {
    expect(timeFromQuery({ t: '754' })).toBe(754_000)
    expect(timeFromQuery({ t: ['0'] })).toBe(0)
    for (const t of ['', '-5', '1.5', '12abc', '99999999', undefined]) expect(timeFromQuery({ t })).toBeNull()
  })
})

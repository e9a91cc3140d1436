import { describe, expect, it } from 'vitest'
import type { ToolResultMessage } from './messages'
import { timeText, toolSummary } from './toolSummary'

function result(count: number, status: 'success' | 'partial' | 'error' | null = 'success'): ToolResultMessage {
  return {
    type: 'tool_call_result',
    id: 'r',
    tool_call_id: 'c',
    name: 'x',
    output: {
      status: status ?? undefined,
      client_data: { files: Array.from({ length: count }, (_, i) => ({ token: `f${i}` })) },
    },
  }
}

describe('time wording of a listing', () => {
  const cases: Array<[unknown, string | null]> = [
    [{ kind: 'preset', preset: 'today' }, 'from today'],
    [{ kind: 'preset', preset: 'last_month' }, 'from last month'],
    ['{"kind":"preset","preset":"this_week"}', 'from this week'],
    [{ kind: 'preset', preset: 'today', start: 'now-1d' }, null],
    [{ kind: 'relative', start: 'now-7d', end: 'now' }, 'from the last 7 days'],
    [{ kind: 'relative', start: 'now-1d', end: 'now' }, 'from the last 24 hours'],
    [{ kind: 'relative', start: 'now-5d', end: 'now-1d' }, 'between 5 days ago and 1 day ago'],
    [{ kind: 'relative', start: 'now-9d', end: 'now-2d' }, 'between 9 days ago and 2 days ago'],
    [{ kind: 'relative', start: 'now-1d', end: 'now-1d' }, null],
    [{ kind: 'relative', start: 'now-2d', end: 'now-7d' }, null],
    [{ kind: 'relative', start: 'now-7d', end: 'now', preset: 'today' }, null],
    [{ kind: 'relative', start: 'yesterday', end: 'now' }, null],
    [null, null],
  ]
  for (const [filter, text] of cases) {
    it(`${JSON.stringify(filter)} → ${text}`, () => expect(timeText(filter)).toBe(text))
  }
})

describe('tool line summaries', () => {
  const list = (args: unknown) => ({ id: 'c', name: 'list_files', arguments: JSON.stringify(args) })
  const read = (args: unknown) => ({ id: 'c', name: 'read_files', arguments: JSON.stringify(args) })
  const week = { kind: 'relative', start: 'now-7d', end: 'now' }
  const cases: Array<[string, ReturnType<typeof list>, ToolResultMessage | null, string]> = [
    ['listing, running', list({}), null, 'Searching for files'],
    ['listing, pending result', list({}), result(3, null), 'Searching for files'],
    [
      'more, running, with time',
      list({ cursor: '20', time_filter: week }),
      null,
      'Searching for more files from the last 7 days',
    ],
    ['listing, none', list({}), result(0), 'No files were found'],
    ['listing, one', list({}), result(1), 'Found 1 file'],
    ['listing, many', list({}), result(4), 'Found 4 files'],
    ['more, none', list({ cursor: 'x' }), result(0), 'No more files were found'],
    ['more, one', list({ cursor: 'x' }), result(1), 'Found 1 more file'],
    ['more, many', list({ cursor: 'x' }), result(2), 'Found 2 more files'],
    ['empty cursor is the first page', list({ cursor: '' }), result(2), 'Found 2 files'],
    ['none with time', list({ time_filter: week }), result(0), 'No files from the last 7 days were found'],
    [
      'more with time',
      list({ cursor: 'x', time_filter: { kind: 'preset', preset: 'today' } }),
      result(0),
      'No more files from today were found',
    ],
    ['many with time', list({ time_filter: week }), result(3), 'Found 3 files from the last 7 days'],
    ['read, done, none', read({ file_tokens: ['a'] }), result(0, 'error'), 'No files read'],
    ['read, done, one', read({ file_tokens: ['a'] }), result(1), 'Read 1 file'],
    ['read, done, many', read({ file_tokens: ['a', 'b'] }), result(2, 'partial'), 'Read 2 files'],
    ['read, running, one distinct', read({ file_tokens: ['a', ' a '] }), null, 'Reading 1 file'],
    ['read, running, three', read({ file_tokens: ['a', 'b', 'c'] }), null, 'Reading 3 files'],
    [
      'read, running, eleven tokens',
      read({ file_tokens: Array.from({ length: 11 }, (_, i) => `t${i}`) }),
      null,
      'Reading files',
    ],
    ['read, running, blank token', read({ file_tokens: ['a', ' '] }), null, 'Reading files'],
    ['read, running, no tokens', read({}), null, 'Reading files'],
  ]
  for (const [name, call, res, text] of cases) {
    it(name, () => expect(toolSummary(call, res)).toBe(text))
  }
})

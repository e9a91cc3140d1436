// The one-line summary of a tool call, while it runs and once its result is in.
import type { ToolCall, ToolResultMessage } from './messages'

const PRESETS: Record<string, string> = {
  today: 'from today',
  yesterday: 'from yesterday',
  this_week: 'from this week',
  last_week: 'from last week',
  this_month: 'from this month',
  last_month: 'from last month',
}

function parsed(value: unknown): unknown {
  if (typeof value !== 'string') return value
  try {
    return JSON.parse(value)
  } catch {
    return value
  }
}

function record(value: unknown): Record<string, unknown> | null {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null
}

/** "now" is 0 days ago, "now-7d" 7; null for anything else. */
function daysAgo(value: unknown): number | null {
  if (value === 'now') return 0
  if (typeof value !== 'string') return null
  const match = /^now-(\d+)d$/.exec(value)
  return match ? Number(match[1]) : null
}

/** The time wording of a listing's filter, or null. */
export function timeText(filterValue: unknown): string | null {
  const filter = record(parsed(filterValue))
  if (!filter) return null
  if (filter.kind === 'preset' && !('start' in filter) && !('end' in filter)) {
    return typeof filter.preset === 'string' ? (PRESETS[filter.preset] ?? null) : null
  }
  if (filter.kind === 'relative' && !('preset' in filter)) {
    const start = daysAgo(filter.start)
    const end = daysAgo(filter.end)
    if (start === null || end === null || start <= end) return null
    if (end === 0) return start === 1 ? 'from the last 24 hours' : `from the last ${start} days`
    if (end === 1) return `between ${start} days ago and 1 day ago`
    return `between ${start} days ago and ${end} days ago`
  }
  return null
}

function args(call: ToolCall): Record<string, unknown> {
  return record(parsed(call.arguments)) ?? {}
}

function withTime(text: string, time: string | null): string {
  return time ? `${text} ${time}` : text
}

function listSummary(call: ToolCall, result: ToolResultMessage | null): string {
  const a = args(call)
  const more = typeof a.cursor === 'string' && a.cursor !== ''
  const time = timeText(a.time_filter)
  if (!result) return withTime(more ? 'Searching for more files' : 'Searching for files', time)
  const count = result.output?.client_data?.files?.length ?? 0
  const what = more ? 'more ' : ''
  if (count === 0) return time ? `No ${what}files ${time} were found` : `No ${what}files were found`
  const noun = count === 1 ? `1 ${what}file` : `${count} ${what}files`
  return withTime(`Found ${noun}`, time)
}

function readSummary(call: ToolCall, result: ToolResultMessage | null): string {
  if (result) {
    const count = result.output?.client_data?.files?.length ?? 0
    if (count === 0) return 'No files read'
    return count === 1 ? 'Read 1 file' : `Read ${count} files`
  }
  const tokens = parsed(args(call).file_tokens)
  if (!Array.isArray(tokens) || tokens.length === 0 || tokens.length > 10) return 'Reading files'
  if (!tokens.every((t) => typeof t === 'string' && t.trim() !== '')) return 'Reading files'
  const distinct = new Set(tokens.map((t: string) => t.trim())).size
  return distinct === 1 ? 'Reading 1 file' : `Reading ${distinct} files`
}

/** A result without a status is still pending. */
export function toolSummary(call: ToolCall, result: ToolResultMessage | null): string {
  const done = result?.output?.status ? result : null
  return call.name === 'list_files' ? listSummary(call, done) : readSummary(call, done)
}

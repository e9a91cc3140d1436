// The page query and the store's view and sidebar tab: which view a query
// opens, and the query that shows the store's choice.

export const VIEWS = ['summary', 'transcript', 'notepad', 'chat'] as const
export type MeetingView = (typeof VIEWS)[number]
export const TABS = ['chat', 'transcript'] as const
export type SidebarTab = (typeof TABS)[number]

export const DEFAULT_VIEW: MeetingView = 'summary'
export const DEFAULT_TAB: SidebarTab = 'chat'

export const isView = (value: unknown): value is MeetingView => VIEWS.includes(value as MeetingView)
export const isTab = (value: unknown): value is SidebarTab => TABS.includes(value as SidebarTab)

type QueryValue = string | null | undefined | Array<string | null>
export type PageQuery = Record<string, QueryValue>

const first = (value: QueryValue): string | undefined => (Array.isArray(value) ? value[0] : value) ?? undefined

/** `tab` "notepad" is an older way of opening the notepad, with `view` naming the sidebar. */
export function selectionFromQuery(query: PageQuery): { view: MeetingView; tab: SidebarTab } {
  const view = first(query.view)
  const tab = first(query.tab)
  if (tab === 'notepad') return { view: 'notepad', tab: view === 'transcript' ? 'transcript' : DEFAULT_TAB }
  return { view: isView(view) ? view : DEFAULT_VIEW, tab: tab === 'transcript' ? 'transcript' : DEFAULT_TAB }
}

/**
 * The query showing `view` and `tab`, other parameters kept; null when `query`
 * already opens them (a page opened without the parameters keeps its address).
 */
export function queryForSelection(query: PageQuery, view: MeetingView, tab: SidebarTab): PageQuery | null {
  const shown = selectionFromQuery(query)
  if (shown.view === view && shown.tab === tab) return null
  return { ...query, view, tab }
}

/** A `t` of whole seconds (a link to a moment of the meeting) in milliseconds; null otherwise. */
export function timeFromQuery(query: PageQuery): number | null {
  const t = first(query.t)
  if (t === undefined || !/^\d{1,7}$/.test(t)) return null
  return Number(t) * 1000
}

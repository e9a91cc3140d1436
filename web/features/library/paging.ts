// One paged list of meetings: the first page replaces the list, later pages
// append only tokens not yet present, and more is expected while pages come
// back full (or while the service says so). Every request gets a number; a
// reply that is not the latest request's is dropped, so a reload started
// while an older page is on its way always wins.
import { reactive } from 'vue'
import { appendNew } from './model'
import type { Page } from './libraryApi'

export interface PageResult<T> {
  items: T[]
  /** The service's own answer; else more is expected when the page was full. */
  hasMore?: boolean
  total?: number
}

export interface PagerState<T> {
  items: T[]
  offset: number
  hasMore: boolean
  loading: boolean
  loaded: boolean
  /** The message of the last failed request, cleared by the next success. */
  error: string | null
  total: number | null
}

export interface PagerOptions<T> {
  fetchPage(page: Page): Promise<PageResult<T>>
  pageSize: number
  log?(message: string, error: unknown): void
  /** A failed first page empties the list instead of leaving it as it was. */
  clearOnFirstPageFailure?: boolean
}

export interface Pager<T> {
  readonly state: PagerState<T>
  /** Loads the first page again, superseding whatever runs. */
  reload(pageSize?: number): Promise<void>
  /** Loads the next page; the first one when nothing was loaded yet. */
  loadMore(pageSize?: number): Promise<void>
  reset(): void
}

function initialState<T>(): PagerState<T> {
  return { items: [], offset: 0, hasMore: true, loading: false, loaded: false, error: null, total: null }
}

export function createPager<T extends { token: string }>(options: PagerOptions<T>): Pager<T> {
  const state = reactive(initialState<T>()) as PagerState<T>
  let latest = 0

  async function request(first: boolean, pageSize: number): Promise<void> {
    const id = ++latest
    const offset = first ? 0 : state.offset
    state.loading = true
    try {
      const result = await options.fetchPage({ limit: pageSize, offset })
      if (id !== latest) return
      const page = Array.isArray(result.items) ? result.items : []
      state.items = first ? appendNew([], page) : appendNew(state.items, page)
      state.offset = offset + page.length
      state.hasMore = result.hasMore ?? page.length === pageSize
      state.total = typeof result.total === 'number' ? result.total : null
      state.loaded = true
      state.error = null
    } catch (error) {
      if (id !== latest) return
      options.log?.('Meeting list request failed', error)
      state.error = error instanceof Error ? error.message : String(error)
      if (first && options.clearOnFirstPageFailure) {
        state.items = []
        state.offset = 0
        state.hasMore = false
      }
    } finally {
      if (id === latest) state.loading = false
    }
  }

  return {
    state,
    reload: (pageSize = options.pageSize) => request(true, pageSize),
    async loadMore(pageSize = options.pageSize) {
      if (state.loading) return
      if (!state.loaded) return request(true, pageSize)
      if (!state.hasMore) return
      return request(false, pageSize)
    },
    reset() {
      latest++
      Object.assign(state, initialState<T>())
    },
  }
}

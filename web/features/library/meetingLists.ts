// The two module-level meeting lists: the personal list (all of the user's
// meetings, 20 a page) and the home feed (10 a page by default). Each list
// remembers the workspace it was loaded for and starts over when another one
// is current. A guest's lists come from the guest list of this browser.
import { readItem, STORAGE_KEYS, type KeyValueStore } from '../../api/storage'
import { sessionServices } from '../../api/services'
import {
  handOverGuestFiles,
  markGuestPaid,
  readGuestList,
  sortNewestFirst,
  tokensWithUnknownPaidState,
  type GuestEntry,
} from './guest'
import { libraryApi } from './libraryApi'
import { isTranscribing, type MeetingItem } from './model'
import { createPager, type Pager, type PageResult } from './paging'
import type { Page } from './libraryApi'

export const PERSONAL_PAGE_SIZE = 20
export const HOME_FEED_PAGE_SIZE = 10

export interface ListContext {
  store(): KeyValueStore | undefined
  signedIn(): boolean
  workspace(): string | null
  log(message: string, error?: unknown): void
}

/** The session as local storage holds it, the same source the client reads per request. */
export function storageContext(): ListContext {
  const store = () => sessionServices().store()
  return {
    store,
    signedIn: () => Boolean(readItem(STORAGE_KEYS.jwtToken, store())),
    workspace: () => readItem(STORAGE_KEYS.currentWorkspaceToken, store()),
    log: (message, error) => sessionServices().log(message, error),
  }
}

/** A guest entry as a list item: no summary and status 0 unless known. */
export function guestItem(entry: GuestEntry): MeetingItem {
  return {
    token: entry.token,
    filename: entry.filename,
    created_at: entry.created_at,
    updated_at: entry.created_at,
    payed: entry.payed ?? false,
    status: 0,
    summary: '',
  }
}

export interface MeetingList {
  readonly pager: Pager<MeetingItem>
  /** Loads the first page unless loaded for this workspace already (or forced). */
  load(force?: boolean, pageSize?: number): Promise<void>
  loadMore(pageSize?: number): Promise<void>
  reset(): void
}

export interface MeetingListOptions {
  pageSize: number
  fetchPage(page: Page): Promise<{ audios?: MeetingItem[] }>
  context: ListContext
  /** The personal list shows a guest's whole list at once and asks for unknown paid states. */
  resolveGuestPaidStates?: (list: GuestEntry[]) => Promise<GuestEntry[]>
}

export function createMeetingList(options: MeetingListOptions): MeetingList {
  const { context } = options
  let loadedFor: { guest: boolean; workspace: string | null } | null = null
  let guestEntries: GuestEntry[] = []

  const pager = createPager<MeetingItem>({
    pageSize: options.pageSize,
    log: (message, error) => context.log(message, error),
    async fetchPage(page): Promise<PageResult<MeetingItem>> {
      if (!context.signedIn()) {
        const items = guestEntries.slice(page.offset, page.offset + page.limit).map(guestItem)
        return { items, hasMore: page.offset + items.length < guestEntries.length }
      }
      const reply = await options.fetchPage(page)
      return { items: Array.isArray(reply?.audios) ? reply.audios : [] }
    },
  })

  async function load(force = false, pageSize = options.pageSize) {
    const guest = !context.signedIn()
    const workspace = guest ? null : context.workspace()
    if (loadedFor && (loadedFor.guest !== guest || loadedFor.workspace !== workspace)) {
      pager.reset()
      loadedFor = null
    }
    if (loadedFor && pager.state.loaded && !force) return
    loadedFor = { guest, workspace }
    if (guest) {
      guestEntries = sortNewestFirst(readGuestList(context.store()))
      if (options.resolveGuestPaidStates) guestEntries = await options.resolveGuestPaidStates(guestEntries)
    }
    const whole = guest && options.resolveGuestPaidStates
    await pager.reload(whole ? Math.max(pageSize, guestEntries.length) : pageSize)
  }

  return {
    pager,
    load,
    async loadMore(pageSize = options.pageSize) {
      if (!pager.state.loaded) return load(false, pageSize)
      return pager.loadMore(pageSize)
    },
    reset() {
      loadedFor = null
      guestEntries = []
      pager.reset()
    },
  }
}

/**
 * Asks the service for the paid state of guest entries that have none yet,
 * writes the answers into the stored list and reads it again. Without such
 * entries nothing is asked; a failure leaves the list as it was.
 */
export async function resolveGuestPaidStates(
  list: GuestEntry[],
  context: ListContext,
  ask: (tokens: string[]) => Promise<Record<string, boolean>> = libraryApi.payed,
): Promise<GuestEntry[]> {
  const unknown = tokensWithUnknownPaidState(list)
  if (!unknown.length) return list
  try {
    markGuestPaid((await ask(unknown)) ?? {}, context.store())
  } catch (error) {
    context.log('Guest paid states failed', error)
    return list
  }
  return sortNewestFirst(readGuestList(context.store()))
}

export interface StatusUpdate {
  token: string
  name?: string | null
  status?: number
}

/**
 * Applies a status reply to the feed in place: a returned `name` becomes the
 * item's title (empty when null), the status is replaced. Answers whether an
 * item stopped transcribing, which calls for a reload of the feed.
 */
export function applyStatuses(items: MeetingItem[], files: StatusUpdate[] | undefined): boolean {
  const byToken = new Map(items.map((item) => [item.token, item]))
  let finished = false
  for (const file of files ?? []) {
    const item = file && byToken.get(file.token)
    if (!item) continue
    const wasTranscribing = isTranscribing(item)
    if ('name' in file) item.filename = file.name ?? ''
    if (typeof file.status === 'number') item.status = file.status
    if (wasTranscribing && !isTranscribing(item)) finished = true
  }
  return finished
}

/** The tokens a status poll asks about: the first 20 transcribing items in feed order. */
export const STATUS_POLL_LIMIT = 20
export function transcribingTokens(items: readonly MeetingItem[]): string[] {
  return items.filter(isTranscribing).map((i) => i.token)
}

let lists: { personal: MeetingList; homeFeed: MeetingList } | null = null

/** The two lists of this page life. */
export function meetingLists(context: ListContext = storageContext()) {
  lists ??= {
    personal: createMeetingList({
      pageSize: PERSONAL_PAGE_SIZE,
      fetchPage: libraryApi.audios,
      context,
      resolveGuestPaidStates: (list) => resolveGuestPaidStates(list, context),
    }),
    homeFeed: createMeetingList({ pageSize: HOME_FEED_PAGE_SIZE, fetchPage: libraryApi.homeFeed, context }),
  }
  return lists
}

/** After a sign-in: the guest hand-over, then the personal list again. */
export async function afterSignIn(context: ListContext = storageContext()): Promise<void> {
  const { personal, homeFeed } = meetingLists(context)
  await handOverGuestFiles({
    hasSession: context.signedIn,
    store: context.store,
    sync: libraryApi.sync,
    reloadLists: () => Promise.all([personal.load(true), homeFeed.load(true)]),
    log: context.log,
  })
  await personal.load(true)
}

/** For tests: forget the lists of this page life. */
export function forgetMeetingLists() {
  lists = null
}

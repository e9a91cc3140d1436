import { describe, expect, it, vi } from 'vitest'
import { createPager, type PageResult } from './paging'
import { deferred, items, tokens } from './testing'
import type { Page } from './libraryApi'

const full = (prefix: string, n: number) => items(...Array.from({ length: n }, (_, i) => `${prefix}${i}`))

describe('paged list', () => {
  it('appends nothing after a full page followed by an empty page, and asks no more', async () => {
    const pages = [full('a', 20), []]
    const fetchPage = vi.fn(async (_: Page): Promise<PageResult<{ token: string }>> => ({ items: pages.shift()! }))
    const pager = createPager({ fetchPage, pageSize: 20 })
    await pager.loadMore()
    expect(pager.state.hasMore).toBe(true)
    await pager.loadMore()
    expect(fetchPage.mock.calls.map(([p]) => p)).toEqual([
      { limit: 20, offset: 0 },
      { limit: 20, offset: 20 },
    ])
    expect(pager.state.items).toHaveLength(20)
    expect(pager.state.hasMore).toBe(false)
    await pager.loadMore()
    expect(fetchPage).toHaveBeenCalledTimes(2)
  })

  it('keeps one row per token when a page repeats tokens, and moves the offset by the page length', async () => {
    const pages = [items('a', 'b', 'c'), items('c', 'd', 'd')]
    const pager = createPager({ fetchPage: async () => ({ items: pages.shift()! }), pageSize: 3 })
    await pager.reload()
    await pager.loadMore()
    expect(tokens(pager.state.items)).toEqual(['a', 'b', 'c', 'd'])
    expect(pager.state.offset).toBe(6)
  })

  it('drops a reply that is not the latest request, whatever order the replies arrive in', async () => {
    const first = deferred<PageResult<{ token: string }>>()
    const second = deferred<PageResult<{ token: string }>>()
    const queue = [first.promise, second.promise]
    const pager = createPager({ fetchPage: () => queue.shift()!, pageSize: 10 })
    const older = pager.reload()
    const newer = pager.reload()
    second.resolve({ items: items('new') })
    await newer
    expect(pager.state.loading).toBe(false)
    first.resolve({ items: items('old') })
    await older
    expect(tokens(pager.state.items)).toEqual(['new'])
  })

  it('drops a reply that arrives after a reset', async () => {
    const reply = deferred<PageResult<{ token: string }>>()
    const pager = createPager({ fetchPage: () => reply.promise, pageSize: 10 })
    const loading = pager.reload()
    pager.reset()
    reply.resolve({ items: items('other-workspace') })
    await loading
    expect(pager.state.items).toEqual([])
    expect(pager.state.loaded).toBe(false)
  })

  it('skips a next page while one runs, and loads the first page when nothing was loaded', async () => {
    const reply = deferred<PageResult<{ token: string }>>()
    const fetchPage = vi.fn(() => reply.promise)
    const pager = createPager({ fetchPage, pageSize: 2 })
    const first = pager.loadMore()
    expect(fetchPage).toHaveBeenLastCalledWith({ limit: 2, offset: 0 })
    void pager.loadMore()
    expect(fetchPage).toHaveBeenCalledTimes(1)
    reply.resolve({ items: items('a', 'b') })
    await first
  })

  it.each([
    ['keeps the list', false, ['a']],
    ['empties the list', true, []],
  ])('a failed first page %s as configured', async (_, clear, expected) => {
    const log = vi.fn()
    let fail = false
    const pager = createPager({
      fetchPage: async () => {
        if (fail) throw new Error('offline')
        return { items: items('a') }
      },
      pageSize: 5,
      log,
      clearOnFirstPageFailure: clear,
    })
    await pager.reload()
    fail = true
    await pager.reload()
    expect(tokens(pager.state.items)).toEqual(expected)
    expect(pager.state.error).toBe('offline')
    expect(pager.state.loading).toBe(false)
    expect(log).toHaveBeenCalledOnce()
  })

  it('follows the service when it says whether more exists', async () => {
    const pager = createPager({
      fetchPage: async () => ({ items: items('a'), hasMore: true, total: 41 }),
      pageSize: 20,
    })
    await pager.reload()
    expect(pager.state.hasMore).toBe(true)
    expect(pager.state.total).toBe(41)
  })
})

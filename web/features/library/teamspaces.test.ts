import { describe, expect, it } from 'vitest'
import { addableMembers, newestFirst, ownerOf } from './teamspaces'

describe('teamspace lists', () => {
  const ana = { token: 'u1', user_token: 'u1', name: 'Ana', email: 'ana@x.test', role: 'member' }
  const bo = { token: 'u2', user_token: 'u2', name: '', email: 'bo@x.test', role: 'owner' }
  const cy = { token: 'u3', user_token: 'u3', name: null, email: null, role: 'member' }

  it('finds the owner, or none', () => {
    expect(ownerOf([ana, bo])).toBe(bo)
    expect(ownerOf([ana, cy])).toBeNull()
    expect(ownerOf(undefined)).toBeNull()
  })

  it('offers the workspace members not yet in the teamspace, matched by user', () => {
    // Teamspace rows have their own membership token; the user token matches them.
    const seat = { token: 'seat-9', user_token: 'u2', role: 'owner' }
    expect(addableMembers([ana, bo, cy], [seat])).toEqual([ana, cy])
  })

  it('orders teamspaces newest first', () => {
    const made = (token: string, created_at: string) => ({
      token,
      name: token,
      icon_data: {},
      role: 'member',
      created_at,
    })
    const sorted = newestFirst([
      made('a', '2026-01-02T00:00:00Z'),
      made('b', '2026-03-01T00:00:00Z'),
      made('c', '2025-12-31T00:00:00Z'),
    ] as never)
    expect(sorted.map((t) => t.token)).toEqual(['b', 'a', 'c'])
  })
})

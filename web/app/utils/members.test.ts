import { describe, expect, it } from 'vitest'
import { memberLabel, roleChange } from './members'

describe('member rows', () => {
  it('label a member by name, else e-mail, else a dash', () => {
    expect(
      [
        { name: 'Ana', email: 'ana@x.test' },
        { name: '', email: 'bo@x.test' },
        { name: null, email: null },
      ].map(memberLabel),
    ).toEqual(['Ana', 'bo@x.test', '—'])
  })

  it('send only a known role that differs', () => {
    const workspace = ['owner', 'admin', 'member']
    const teamspace = ['owner', 'member']
    expect(roleChange(workspace, 'member', 'admin')).toBe('admin')
    expect(roleChange(workspace, 'admin', 'admin')).toBeNull()
    expect(roleChange(teamspace, 'member', 'admin')).toBeNull()
    expect(roleChange(teamspace, 'member', 'owner')).toBe('owner')
  })
})

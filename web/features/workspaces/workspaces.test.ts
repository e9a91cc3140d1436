import { describe, expect, it } from 'vitest'
import type { UserRecord } from '../../api/userModel'
import { decideName, leaveFailureKey, mayAddMembers, workspaceAfterLeaving } from './workspaces'

const withPlan = (plan_name: string, status: string) => ({ subscription: { plan_name, status } }) as UserRecord

describe('the member gate', () => {
  it.each([
    ['us', withPlan('business', 'active'), true],
    ['us', withPlan('business', 'trialing'), true],
    ['us', withPlan('business', 'canceled'), false],
    ['us', withPlan('pro', 'active'), false],
    ['us', null, false],
    ['cn', withPlan('pro', 'active'), true],
    // Any other region counts as "cn".
    ['eu', null, true],
  ])('region %s with %j: %s', (region, user, allowed) => {
    expect(mayAddMembers(region, user)).toBe(allowed)
  })
})

describe('the workspace name field', () => {
  it.each([
    ['Acme', 'Acme', { kind: 'unchanged' }],
    ['Acme', '  Acme  ', { kind: 'unchanged' }],
    ['Acme', '   ', { kind: 'required' }],
    ['Acme', '', { kind: 'required' }],
    ['Acme', ' Globex ', { kind: 'save', name: 'Globex' }],
    ['Acme', 'x'.repeat(70), { kind: 'save', name: 'x'.repeat(64) }],
  ])('saved %j, typed %j', (saved, typed, decision) => {
    expect(decideName(saved, typed)).toEqual(decision)
  })
})

describe('leaving the current workspace', () => {
  it('goes to another workspace, or nowhere from the only one', () => {
    const list = [{ token: 'a' }, { token: 'b' }]
    expect(workspaceAfterLeaving(list, 'a')).toBe('b')
    expect(workspaceAfterLeaving(list, 'b')).toBe('a')
    expect(workspaceAfterLeaving([{ token: 'a' }], 'a')).toBeNull()
  })

  it('names the last-owner refusal apart from other failures', () => {
    expect(leaveFailureKey(1009)).toBe('workspaces.leave.lastOwner')
    expect(leaveFailureKey(1010)).toBe('workspaces.leave.failed')
    expect(leaveFailureKey(null)).toBe('workspaces.leave.failed')
  })
})

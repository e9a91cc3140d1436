import { describe, expect, it } from 'vitest'
import type { UserRecord } from '../../api/userModel'
import { decideName, mayAddMembers } from './workspaces'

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

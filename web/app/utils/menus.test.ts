import { describe, expect, it } from 'vitest'
import { dashboardNavigation, settingsNavigation } from './menus'

describe('settings navigation', () => {
  const keys = (groups: ReturnType<typeof settingsNavigation>) =>
    groups.map((g) => `${g.key}:${g.items.map((i) => i.key).join(',')}`)

  it.each([
    [
      'a browser user in "us" without a workspace',
      { region: 'us', hasWorkspace: false, canManage: false, desktop: false },
      ['account:preference,profile,calendar,integrations'],
    ],
    [
      'a member in "cn"',
      { region: 'cn', hasWorkspace: true, canManage: false, desktop: false },
      ['account:preference,profile,calendar', 'workspace:teamspaces'],
    ],
    [
      'a manager in "eu" (counts as "cn") in the desktop host',
      { region: 'eu', hasWorkspace: true, canManage: true, desktop: true },
      ['account:preference,profile,calendar', 'workspace:general,teams,teamspaces,billing', 'desktop:desktop-general'],
    ],
  ])('for %s', (_name, input, want) => {
    expect(keys(settingsNavigation(input))).toEqual(want)
  })

  it('links every entry to its settings page', () => {
    const all = settingsNavigation({ region: 'us', hasWorkspace: true, canManage: true, desktop: true }).flatMap(
      (g) => g.items,
    )
    expect(all.map((i) => i.to)).toEqual([
      '/settings/preference',
      '/settings/profile',
      '/settings/calendar',
      '/settings/integrations',
      '/settings/workspace/general',
      '/settings/workspace/teams',
      '/settings/workspace/teamspaces',
      '/settings/workspace/billing',
      '/settings/desktop/general',
    ])
  })
})

describe('dashboard navigation', () => {
  it.each([
    ['us', true, ['/home', '/chat', '/people', '/companies']],
    ['us', false, ['/home', '/chat']],
    ['cn', true, ['/home', '/chat']],
    ['xx', true, ['/home', '/chat']],
  ])('region %s, signed in %s', (region, signedIn, want) => {
    expect(dashboardNavigation({ region, signedIn }).map((i) => i.to)).toEqual(want)
  })
})

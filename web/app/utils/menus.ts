// Which entries the dashboard and settings navigation show.
import { normalizeRegion } from './region'

export interface NavEntry {
  key: string
  /** Message key of the label. */
  label: string
  to: string
  icon: string
}

export interface NavGroup {
  key: 'account' | 'workspace' | 'desktop'
  /** Message key of the group heading; none for the first group. */
  label: string | null
  items: NavEntry[]
}

export interface SettingsNavInput {
  region: unknown
  hasWorkspace: boolean
  canManage: boolean
  desktop: boolean
}

export function settingsNavigation({ region, hasWorkspace, canManage, desktop }: SettingsNavInput): NavGroup[] {
  const account: NavEntry[] = [
    {
      key: 'preference',
      label: 'settings.nav.preference',
      to: '/settings/preference',
      icon: 'i-lucide-sliders-horizontal',
    },
    { key: 'profile', label: 'settings.nav.profile', to: '/settings/profile', icon: 'i-lucide-user' },
    { key: 'calendar', label: 'settings.nav.calendar', to: '/settings/calendar', icon: 'i-lucide-calendar' },
  ]
  if (normalizeRegion(region) === 'us') {
    account.push({
      key: 'integrations',
      label: 'settings.nav.integrations',
      to: '/settings/integrations',
      icon: 'i-lucide-blocks',
    })
  }
  const groups: NavGroup[] = [{ key: 'account', label: null, items: account }]

  if (hasWorkspace) {
    const items: NavEntry[] = []
    if (canManage) {
      items.push(
        {
          key: 'general',
          label: 'settings.nav.general',
          to: '/settings/workspace/general',
          icon: 'i-lucide-building-2',
        },
        { key: 'teams', label: 'settings.nav.teams', to: '/settings/workspace/teams', icon: 'i-lucide-users' },
      )
    }
    items.push({
      key: 'teamspaces',
      label: 'settings.nav.teamspaces',
      to: '/settings/workspace/teamspaces',
      icon: 'i-lucide-folders',
    })
    if (canManage) {
      items.push({
        key: 'billing',
        label: 'settings.nav.billing',
        to: '/settings/workspace/billing',
        icon: 'i-lucide-credit-card',
      })
    }
    groups.push({ key: 'workspace', label: 'settings.nav.workspace', items })
  }

  if (desktop) {
    groups.push({
      key: 'desktop',
      label: 'settings.nav.desktop',
      items: [
        {
          key: 'desktop-general',
          label: 'settings.nav.general',
          to: '/settings/desktop/general',
          icon: 'i-lucide-monitor',
        },
      ],
    })
  }
  return groups
}

export function dashboardNavigation({ region, signedIn }: { region: unknown; signedIn: boolean }): NavEntry[] {
  const items: NavEntry[] = [
    { key: 'home', label: 'layout.nav.home', to: '/home', icon: 'i-lucide-house' },
    { key: 'chat', label: 'layout.nav.chat', to: '/chat', icon: 'i-lucide-message-circle' },
  ]
  if (signedIn && normalizeRegion(region) === 'us') {
    items.push(
      { key: 'people', label: 'layout.nav.people', to: '/people', icon: 'i-lucide-contact' },
      { key: 'companies', label: 'layout.nav.companies', to: '/companies', icon: 'i-lucide-building' },
    )
  }
  return items
}

export type Region = 'us' | 'cn'

/** The market switch: "us" is "us", every other value counts as "cn". */
export function normalizeRegion(value: unknown): Region {
  return value === 'us' ? 'us' : 'cn'
}

export interface IconSet {
  small: string
  large: string
  ico: string
}

const ICON_SETS: Record<Region, IconSet> = {
  us: { small: '/icons/round/small.svg', large: '/icons/round/large.svg', ico: '/icons/round/favicon.ico' },
  cn: { small: '/icons/square/small.svg', large: '/icons/square/large.svg', ico: '/icons/square/favicon.ico' },
}

export function regionIcons(region: unknown): IconSet {
  return ICON_SETS[normalizeRegion(region)]
}

/** Where "Upgrade" leads: the billing settings in "us", the plan page elsewhere. */
export function upgradeRoute(region: unknown): string {
  return normalizeRegion(region) === 'us' ? '/settings/workspace/billing' : '/upgrade'
}

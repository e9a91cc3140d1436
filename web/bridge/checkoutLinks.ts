// Checkout deep links: the payment provider returns to skivra://checkout-return
// or skivra://checkout-cancel; the shell hands the link to the page as the
// checkout deep-link event, or keeps it until the page asks.
import { onCheckoutDeepLink, takePendingCheckoutLink } from './desktop'
import { isDesktop } from './host'

/** Where a checkout deep link leads inside the application, or null for other links. */
export function checkoutTarget(link: string): string | null {
  let url: URL
  try {
    url = new URL(link)
  } catch {
    return null
  }
  // Only paths inside the application ("/x", never "//host/x") are followed.
  const returnTo = url.searchParams.get('return_to')
  const local = returnTo && returnTo.startsWith('/') && !returnTo.startsWith('//') ? returnTo : null
  switch (url.host) {
    case 'checkout-return':
      return local ?? `/checkout/result${url.search}`
    case 'checkout-cancel':
      return local ?? '/home'
    default:
      return null
  }
}

/** The part of a router that `afterEntryRoute` watches. */
export interface RouteWatcher {
  currentPath(): string
  afterEach(hook: () => void): () => void
}

const ENTRY_ROUTE = /(^|\/)app\/desktop\/?$/

/**
 * Resolves once the application has left the desktop entry route. The entry
 * route replaces its own history entry with the start page, so a checkout
 * navigation made before that would be overwritten.
 */
export function afterEntryRoute(router: RouteWatcher): Promise<void> {
  return new Promise((resolve) => {
    if (!ENTRY_ROUTE.test(router.currentPath())) return resolve()
    const stop = router.afterEach(() => {
      if (ENTRY_ROUTE.test(router.currentPath())) return
      stop()
      resolve()
    })
  })
}

export async function startCheckoutLinks(
  navigate: (path: string) => unknown,
  log: (...args: unknown[]) => void = console.warn,
): Promise<void> {
  if (!(await isDesktop())) return
  const handle = (link: unknown) => {
    const target = typeof link === 'string' ? checkoutTarget(link) : null
    if (target) void navigate(target)
  }
  await onCheckoutDeepLink((link) => {
    handle(link)
    // The shell keeps its own copy until it is taken.
    takePendingCheckoutLink().catch(() => undefined)
  })
  try {
    handle(await takePendingCheckoutLink())
  } catch (error) {
    log('Failed to take the pending checkout link:', error)
  }
}

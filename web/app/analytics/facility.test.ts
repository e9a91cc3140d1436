import { describe, expect, it, vi } from 'vitest'
import {
  createAnalytics,
  desktopDownloadProperties,
  type AnalyticsBackend,
  type AnalyticsEnvironment,
  type AnalyticsUserView,
} from './facility'

function env(over: Partial<AnalyticsEnvironment> = {}, user?: AnalyticsUserView | Error): AnalyticsEnvironment {
  return {
    region: () => 'us',
    appEnv: () => 'dev',
    hasDesktopIpc: () => false,
    locale: () => 'de',
    routePath: () => '/de/home',
    user: () => {
      if (user instanceof Error) throw user
      return (
        user ?? {
          signedIn: false,
          workspaceToken: null,
          workspaceRole: null,
          planName: null,
          subscriptionStatus: null,
          billingCycle: null,
        }
      )
    },
    storedWorkspaceToken: () => 'stored-ws',
    ...over,
  }
}

function backend() {
  return { track: vi.fn(), identify: vi.fn(), clear: vi.fn() } satisfies AnalyticsBackend
}

describe('analytics facility', () => {
  it.each([
    [
      'a signed-in user on a trial in the desktop host',
      env({ hasDesktopIpc: () => true }),
      {
        signedIn: true,
        workspaceToken: 'ws',
        workspaceRole: 'owner',
        planName: 'business',
        subscriptionStatus: 'trialing',
        billingCycle: 'month',
      },
      {
        platform: 'desktop',
        workspace_token: 'ws',
        workspace_role: 'owner',
        plan_name: 'business',
        subscription_status: 'trialing',
        billing_cycle: 'month',
      },
    ],
    [
      'a signed-in user without a plan',
      env(),
      {
        signedIn: true,
        workspaceToken: 'ws',
        workspaceRole: 'member',
        planName: null,
        subscriptionStatus: null,
        billingCycle: null,
      },
      { platform: 'web', workspace_token: 'ws', workspace_role: 'member', plan_name: 'free' },
    ],
    [
      'an unreadable container',
      env({ region: () => undefined, appEnv: () => undefined }),
      new Error('no pinia'),
      { region: null, app_env: null, workspace_token: 'stored-ws', workspace_role: null, plan_name: null },
    ],
  ])('common properties for %s', (_name, environment, user, want) => {
    const b = backend()
    const analytics = createAnalytics({ ...environment, user: env({}, user).user })
    analytics.attach(b)
    analytics.track('hit_paywall', { source: 'upload', locale: 'fr', dropped: undefined })
    const [name, properties] = b.track.mock.calls[0]!
    expect(name).toBe('hit_paywall')
    expect(properties).toMatchObject({ route_path: '/de/home', source: 'upload', locale: 'fr', ...want })
    expect(properties).not.toHaveProperty('dropped')
  })

  it('queues calls until the client is ready and drops them when analytics is off', () => {
    const b = backend()
    const analytics = createAnalytics(env())
    analytics.track('login', { method: 'google' })
    analytics.identify({
      token: 'u1',
      email: 'a@b.test',
      name: undefined,
      current_workspace: { token: 'w', role: 'admin' },
    })
    analytics.identify({ email: 'no-token@b.test' })
    analytics.clear()
    expect(b.track).not.toHaveBeenCalled()
    analytics.attach(b)
    expect(b.track).toHaveBeenCalledWith('login', expect.objectContaining({ method: 'google' }))
    expect(b.identify.mock.calls).toEqual([
      [
        {
          profileId: 'u1',
          email: 'a@b.test',
          properties: { email: 'a@b.test', workspace_token: 'w', workspace_role: 'admin' },
        },
      ],
    ])
    expect(b.clear).toHaveBeenCalledTimes(1)

    const off = createAnalytics(env())
    off.track('x')
    off.attach(null)
    off.track('y')
    // The queue was dropped with the null client, not kept for a later one.
    const late = backend()
    off.attach(late)
    expect(late.track).not.toHaveBeenCalled()
  })

  it('a failing client never breaks the caller', async () => {
    const log = vi.fn()
    const analytics = createAnalytics(env(), log)
    analytics.attach({
      track: () => Promise.reject(new Error('offline')),
      identify: () => {
        throw new Error('bad')
      },
      clear: () => undefined,
    })
    expect(() => analytics.track('x')).not.toThrow()
    expect(() => analytics.identify({ token: 't' })).not.toThrow()
    await Promise.resolve()
    expect(log).toHaveBeenCalledTimes(2)
  })

  it.each([
    [
      'https://dl.test/releases/Skivra-Setup-1.2.0.exe?sig=1',
      { file_name: 'Skivra-Setup-1.2.0.exe', file_extension: 'exe', channel: 'stable' },
    ],
    ['ms-windows-store://pdp/?productid=9ABC', { file_name: 'skivra-windows', channel: 'microsoft_store' }],
    ['/download/', { file_name: 'download', channel: 'stable' }],
  ])('download properties of %s', (link, want) => {
    const properties = desktopDownloadProperties(link, '1.2.0', '/pricing', { placement: 'hero' })
    expect(properties).toMatchObject({
      version: '1.2.0',
      link_url: link,
      platform: 'windows',
      target_os: 'windows',
      source_route: '/pricing',
      placement: 'hero',
      ...want,
    })
    if (!('file_extension' in want)) expect(properties).not.toHaveProperty('file_extension')
  })
})

// The analytics facility of the whole front end: track, identify and clear.
//
// Every event carries the common properties (region, environment, platform,
// locale, workspace, plan, route); the caller's properties win over them and
// undefined values are dropped. The client library starts in parallel with the
// rest of start-up, so events sent before it is ready wait in a short queue.

export type Properties = Record<string, unknown>

/** What the facility needs from the client library. */
export interface AnalyticsBackend {
  track(name: string, properties: Properties): unknown
  identify(profile: { profileId: string; email?: string; name?: string; properties: Properties }): unknown
  clear(): unknown
}

/** The user fields the common properties read; see the `user` container. */
export interface AnalyticsUserView {
  signedIn: boolean
  workspaceToken: string | null
  workspaceRole: string | null
  planName: string | null
  subscriptionStatus: string | null
  billingCycle: string | null
}

export interface AnalyticsEnvironment {
  region(): unknown
  appEnv(): unknown
  /** The desktop shell's IPC object is on the window. */
  hasDesktopIpc(): boolean
  locale(): string | null | undefined
  routePath(): string | null | undefined
  /** Throws when the container cannot be read (before the state library is up). */
  user(): AnalyticsUserView
  storedWorkspaceToken(): string | null
}

export interface IdentifiableUser {
  token?: string | null
  email?: string | null
  name?: string | null
  language?: string | null
  current_workspace?: { token?: string | null; role?: string | null } | null
}

const QUEUE_LIMIT = 100

export function dropUndefined(properties: Properties): Properties {
  return Object.fromEntries(Object.entries(properties).filter(([, v]) => v !== undefined))
}

export function commonProperties(env: AnalyticsEnvironment): Properties {
  let user: AnalyticsUserView | null = null
  try {
    user = env.user()
  } catch {
    user = null
  }
  const plan = user?.signedIn ? (user.planName ?? 'free') : null
  return {
    region: env.region() ?? null,
    app_env: env.appEnv() ?? null,
    platform: env.hasDesktopIpc() ? 'desktop' : 'web',
    locale: env.locale() || null,
    workspace_token: user ? user.workspaceToken : env.storedWorkspaceToken(),
    workspace_role: user?.workspaceRole ?? null,
    plan_name: plan,
    subscription_status: user?.subscriptionStatus ?? null,
    billing_cycle: user?.billingCycle ?? null,
    route_path: env.routePath() ?? null,
  }
}

type Call = (backend: AnalyticsBackend) => unknown

export interface Analytics {
  track(name: string, properties?: Properties): void
  identify(user: IdentifiableUser | null | undefined): void
  clear(): void
  /** Hands over the started client, or null when analytics is off (queued calls are dropped). */
  attach(backend: AnalyticsBackend | null): void
}

export function createAnalytics(
  env: AnalyticsEnvironment,
  log: (...args: unknown[]) => void = console.warn,
): Analytics {
  let backend: AnalyticsBackend | null | undefined
  const queue: Call[] = []

  function run(call: Call) {
    if (backend === null) return
    if (backend === undefined) {
      if (queue.length >= QUEUE_LIMIT) queue.shift()
      queue.push(call)
      return
    }
    try {
      // Promise-returning clients report delivery failures on their own.
      const result = call(backend) as Promise<unknown> | undefined
      if (result && typeof result.catch === 'function') result.catch((e) => log('Analytics delivery failed:', e))
    } catch (error) {
      log('Analytics call failed:', error)
    }
  }

  return {
    track(name, properties = {}) {
      // Properties are taken now: the route and user may change before the client is ready.
      const merged = dropUndefined({ ...commonProperties(env), ...properties })
      run((b) => b.track(name, merged))
    },
    identify(user) {
      if (!user?.token) return
      const profile = {
        profileId: user.token,
        ...dropUndefined({ email: user.email ?? undefined, name: user.name ?? undefined }),
        properties: dropUndefined({
          email: user.email ?? undefined,
          name: user.name ?? undefined,
          language: user.language ?? undefined,
          workspace_token: user.current_workspace?.token ?? undefined,
          workspace_role: user.current_workspace?.role ?? undefined,
        }),
      }
      run((b) => b.identify(profile))
    },
    clear() {
      run((b) => b.clear())
    },
    attach(next) {
      backend = next
      const pending = queue.splice(0)
      if (next) for (const call of pending) run(call)
    },
  }
}

function lastPathSegment(link: string): string {
  let path: string
  try {
    path = new URL(link).pathname
  } catch {
    path = link.split(/[?#]/)[0] ?? ''
  }
  return path.split('/').filter(Boolean).at(-1) ?? ''
}

/** Properties of "desktop_download_clicked" for a download link. */
export function desktopDownloadProperties(
  link: string,
  version: string | null | undefined,
  sourceRoute: string | null | undefined,
  extra: Properties = {},
): Properties {
  const fileName = lastPathSegment(link) || 'skivra-windows'
  const dot = fileName.lastIndexOf('.')
  return dropUndefined({
    version: version ?? undefined,
    link_url: link,
    file_name: fileName,
    file_extension: dot >= 0 ? fileName.slice(dot + 1) : undefined,
    platform: 'windows',
    target_os: 'windows',
    channel: link.startsWith('ms-windows-store:') ? 'microsoft_store' : 'stable',
    source_route: sourceRoute ?? undefined,
    ...extra,
  })
}

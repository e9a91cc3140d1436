import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  AUTOSTART_PREFERENCE_KEY,
  autostartState,
  ensureAutostartDefaultEnabled,
  loadAutostartState,
  resetAutostartState,
  setAutostartEnabled,
  syncAutostartAtStart,
} from './autostart'
import { afterEntryRoute, checkoutTarget, startCheckoutLinks } from './checkoutLinks'
import { isDesktop, resetHostDetection } from './host'
import { reportDesktopLaunch } from './launchReport'
import { MemoryStore } from '../api/testing'
import { FakeShell } from './testing'

let uninstall: (() => void) | null = null
let storage: MemoryStore

/** A shell whose autostart entry exists or not, like the XDG file. */
function shellWithAutostart(initially: boolean, failing?: string) {
  let entry = initially
  const shell = new FakeShell()
    .on('autostartIsEnabled', () => entry)
    .on('autostartEnable', () => {
      if (failing === 'enable') throw 'Failed to write the autostart entry: read-only file system'
      entry = true
    })
    .on('autostartDisable', () => {
      entry = false
    })
  uninstall = shell.install()
  return { shell, entry: () => entry }
}

beforeEach(() => {
  storage = new MemoryStore()
  vi.stubGlobal('localStorage', storage)
  resetHostDetection()
  resetAutostartState()
})

afterEach(() => {
  uninstall?.()
  uninstall = null
  vi.unstubAllGlobals()
})

describe('host detection', () => {
  it('is false in a browser, caches its answer and survives a failing module load', async () => {
    expect(await isDesktop()).toBe(false)
    uninstall = new FakeShell().install()
    expect(await isDesktop()).toBe(false) // cached for the page's life
    resetHostDetection()
    expect(await isDesktop()).toBe(true)
    resetHostDetection(() => Promise.reject(new Error('chunk failed')))
    expect(await isDesktop()).toBe(false)
  })

  it('in a browser every operation is neutral and no command is sent', async () => {
    const shell = new FakeShell()
    const target: Record<string, unknown> = {}
    shell.install(target) // installed elsewhere, not on this page
    const track = vi.fn()
    await reportDesktopLaunch(track)
    expect(await loadAutostartState()).toBe(false)
    expect({ ...autostartState }).toMatchObject({ enabled: false, ready: true })
    expect(await setAutostartEnabled(true)).toBe(false)
    expect(await ensureAutostartDefaultEnabled()).toBe(false)
    await startCheckoutLinks(vi.fn())
    expect(track).not.toHaveBeenCalled()
    expect(shell.calls).toEqual([])
  })
})

describe('launch report', () => {
  const info = {
    appVersion: '1.2.3',
    appIdentifier: 'io.skivra',
    distributionChannel: 'stable',
    operatingSystem: 'linux',
    architecture: 'x86_64',
  }

  it('sends desktop_app_opened once with the launch record and bundle type', async () => {
    let given = false
    const shell = new FakeShell()
      .on('takeLaunchInfo', () => (given ? null : ((given = true), info)))
      .on('bundleType', () => 'deb')
    uninstall = shell.install()
    const track = vi.fn()
    await reportDesktopLaunch(track)
    await reportDesktopLaunch(track)
    expect(track.mock.calls).toEqual([
      [
        'desktop_app_opened',
        {
          app_version: '1.2.3',
          app_identifier: 'io.skivra',
          distribution_channel: 'stable',
          bundle_type: 'deb',
          operating_system: 'linux',
          architecture: 'x86_64',
        },
      ],
    ])
  })

  it('reports a null bundle type when it cannot be read, and logs failures of the step', async () => {
    const shell = new FakeShell()
      .on('takeLaunchInfo', () => info)
      .on('bundleType', () => {
        throw 'not allowed'
      })
    uninstall = shell.install()
    const track = vi.fn()
    const log = vi.fn()
    await reportDesktopLaunch(track, log)
    expect(track.mock.calls[0]![1]).toMatchObject({ bundle_type: null })
    expect(log).toHaveBeenCalledWith('Failed to read desktop application bundle type:', 'not allowed')

    shell.on('takeLaunchInfo', () => {
      throw 'lock poisoned'
    })
    await reportDesktopLaunch(track, log)
    expect(log).toHaveBeenLastCalledWith('Failed to report desktop application launch:', 'lock poisoned')
    expect(track).toHaveBeenCalledTimes(1)
  })
})

describe('autostart', () => {
  it.each([
    ['a fresh installation turns it on', null, false, true, 'enabled'],
    ['a stored "enabled" keeps it on', 'enabled', true, true, 'enabled'],
    ['a stored "enabled" turns it back on', 'enabled', false, true, 'enabled'],
    ['a stored "disabled" turns it off', 'disabled', true, false, 'disabled'],
    ['a stored "disabled" leaves it off', 'disabled', false, false, 'disabled'],
    ['an unknown stored value counts as none', 'maybe', false, true, 'enabled'],
  ])('start-up default: %s', async (_name, stored, systemOn, wantOn, wantStored) => {
    if (stored) storage.setItem(AUTOSTART_PREFERENCE_KEY, stored)
    const { entry, shell } = shellWithAutostart(systemOn)
    expect(await ensureAutostartDefaultEnabled()).toBe(wantOn)
    expect(entry()).toBe(wantOn)
    expect(autostartState.enabled).toBe(wantOn)
    expect(autostartState.ready).toBe(true)
    expect(storage.getItem(AUTOSTART_PREFERENCE_KEY)).toBe(wantStored)
    // Nothing is written when the system already matches.
    const writes = shell.commands().filter((c) => c !== 'autostartIsEnabled')
    expect(writes.length).toBe(systemOn === wantOn ? 0 : 1)
  })

  it('toggling stores the read-back state and failures keep their message', async () => {
    const { entry } = shellWithAutostart(true, 'enable')
    expect(await setAutostartEnabled(false)).toBe(false)
    expect([entry(), storage.getItem(AUTOSTART_PREFERENCE_KEY)]).toEqual([false, 'disabled'])
    await expect(setAutostartEnabled(true)).rejects.toBe('Failed to write the autostart entry: read-only file system')
    expect(autostartState).toMatchObject({
      enabled: false,
      loading: false,
      errorMessage: 'Failed to write the autostart entry: read-only file system',
    })
    expect(storage.getItem(AUTOSTART_PREFERENCE_KEY)).toBe('disabled')
    // The next operation starts with a clean message.
    expect(await loadAutostartState()).toBe(false)
    expect(autostartState.errorMessage).toBe('')
  })

  it('shares one load between concurrent callers and logs a failed start-up sync', async () => {
    const { shell } = shellWithAutostart(true, 'enable')
    const [a, b] = [loadAutostartState(), loadAutostartState()]
    expect(a).toBe(b)
    expect(await a).toBe(true)
    expect(shell.commands().filter((c) => c === 'autostartIsEnabled')).toHaveLength(1)

    shell.on('autostartIsEnabled', () => false)
    const log = vi.fn()
    await syncAutostartAtStart(log)
    expect(log).toHaveBeenCalledWith('Failed to sync desktop autostart:', expect.stringContaining('read-only'))
  })
})

describe('checkout deep links', () => {
  it.each([
    [
      'skivra://checkout-return?return_to=%2Fsettings%2Fworkspace%2Fbilling%3Fpaid%3D1',
      '/settings/workspace/billing?paid=1',
    ],
    [
      'skivra://checkout-return?return_to=https%3A%2F%2Fsite.test%2Fx&trade=7',
      '/checkout/result?return_to=https%3A%2F%2Fsite.test%2Fx&trade=7',
    ],
    ['skivra://checkout-return?return_to=%2F%2Fevil.test%2F', '/checkout/result?return_to=%2F%2Fevil.test%2F'],
    ['skivra://checkout-return', '/checkout/result'],
    ['skivra://checkout-cancel?return_to=%2Fupgrade', '/upgrade'],
    ['skivra://checkout-cancel', '/home'],
    ['skivra://auth-callback?code=1', null],
    ['not a url', null],
  ])('%s leads to %s', (link, want) => {
    expect(checkoutTarget(link)).toBe(want)
  })

  it('handles a link that arrived during start-up once, then live links', async () => {
    let pending: string | null = 'skivra://checkout-cancel'
    const shell = new FakeShell().on('takePendingCheckoutLink', () => {
      const link = pending
      pending = null
      return link
    })
    uninstall = shell.install()
    const navigate = vi.fn()
    await startCheckoutLinks(navigate)
    expect(navigate.mock.calls).toEqual([['/home']])
    pending = 'skivra://checkout-return?return_to=%2Fhome'
    shell.fire('checkoutDeepLink', 'skivra://checkout-return?return_to=%2Fhome')
    expect(navigate.mock.calls).toEqual([['/home'], ['/home']])
    await vi.waitFor(() => expect(pending).toBeNull())
  })
})

describe('waiting for the entry route to hand over', () => {
  // A router stand-in: `go` changes the path and runs the after-each hooks.
  function fakeRouter(path: string) {
    const hooks = new Set<() => void>()
    return {
      currentPath: () => path,
      afterEach: (hook: () => void) => {
        hooks.add(hook)
        return () => hooks.delete(hook)
      },
      go(next: string) {
        path = next
        for (const hook of [...hooks]) hook()
      },
      hooks,
    }
  }

  it('resolves at once away from the entry route', async () => {
    await expect(afterEntryRoute(fakeRouter('/home'))).resolves.toBeUndefined()
  })

  it.each(['/app/desktop', '/de/app/desktop', '/app/desktop/'])(
    'waits on %s until a navigation leaves it',
    async (entry) => {
      const router = fakeRouter(entry)
      let left = false
      const waiting = afterEntryRoute(router).then(() => (left = true))
      router.go(entry) // a query-only navigation stays on the entry route
      await Promise.resolve()
      expect(left).toBe(false)
      router.go('/fr/login')
      await waiting
      expect(left).toBe(true)
      expect(router.hooks.size).toBe(0)
    },
  )
})

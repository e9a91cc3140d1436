// The launch report: once per program launch the shell hands out its launch
// record, which becomes the analytics event "desktop_app_opened".
import { bundleType as readBundleType, takeLaunchInfo } from './desktop'
import { isDesktop } from './host'
import { LOG } from './messages'

type Track = (name: string, properties: Record<string, unknown>) => void

export async function reportDesktopLaunch(track: Track, log: (...args: unknown[]) => void = console.warn) {
  try {
    if (!(await isDesktop())) return
    const info = await takeLaunchInfo()
    if (!info) return
    let bundleType: string | null = null
    try {
      bundleType = (await readBundleType()) ?? null
    } catch (error) {
      log(LOG.bundleType, error)
    }
    track('desktop_app_opened', {
      app_version: info.appVersion,
      app_identifier: info.appIdentifier,
      distribution_channel: info.distributionChannel,
      bundle_type: bundleType,
      operating_system: info.operatingSystem,
      architecture: info.architecture,
    })
  } catch (error) {
    log(LOG.launchReport, error)
  }
}

// The analytics client library behind the facility. Loaded on demand so that a
// build without a collector address never downloads it.
import type { AnalyticsBackend } from './facility'

export interface AnalyticsSettings {
  apiUrl: string
  clientId: string
  trackScreenViews: boolean
  trackOutgoingLinks: boolean
  trackAttributes: boolean
  trackHashChanges: boolean
  disabled: boolean
  proxy: boolean
  sessionReplay?: { enabled: boolean; maskAllInputs: boolean; maskAllText: boolean }
}

export async function startAnalyticsClient(settings: AnalyticsSettings): Promise<AnalyticsBackend> {
  const { OpenPanel } = await import('@openpanel/web')
  const client = new OpenPanel({
    apiUrl: settings.apiUrl,
    clientId: settings.clientId,
    trackScreenViews: settings.trackScreenViews,
    trackOutgoingLinks: settings.trackOutgoingLinks,
    trackAttributes: settings.trackAttributes,
    trackHashChanges: settings.trackHashChanges,
    disabled: settings.disabled,
    sessionReplay: settings.sessionReplay,
  })
  return {
    track: (name, properties) => client.track(name, properties),
    identify: ({ profileId, email, name, properties }) =>
      client.identify({ profileId, email, firstName: name, properties }),
    clear: () => client.clear(),
  }
}

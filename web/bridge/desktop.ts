// The desktop door: every command and event of the desktop program, by name,
// with its argument keys and result types. This module is the only place in
// the front end that spells them; callers use the functions below once host
// detection said "desktop". The channel itself is loaded on demand.
import { loadBridge } from './host'
import type { DesktopEvent, Unlisten } from './ipc'

/**
 * The program's commands: wire name and argument keys in the native table's
 * order. A test compares this table with the one the desktop program builds.
 */
export const DESKTOP_COMMANDS = {
  showSignInPanel: { name: 'show_desktop_oauth_panel', args: [] },
  restoreSignInPanel: { name: 'restore_desktop_oauth_panel', args: [] },
  showCalendarNotification: { name: 'show_calendar_notification', args: ['notification'] },
  openExternalUrl: { name: 'open_external_url', args: ['url'] },
  openCalendarMeetingUrl: { name: 'open_calendar_meeting_url', args: ['url'] },
  takeLaunchInfo: { name: 'take_desktop_launch_info', args: [] },
  takePendingCheckoutLink: { name: 'take_pending_checkout_deep_link', args: [] },
  serverUrl: { name: 'desktop_server_url', args: [] },
  savedServerUrl: { name: 'desktop_saved_server_url', args: [] },
  saveServerUrl: { name: 'save_desktop_server_url', args: ['url'] },
  saveExportFile: { name: 'save_export_file', args: ['filename', 'dataBase64'] },
  startAudioCapture: { name: 'start_desktop_audio_capture', args: [] },
  stopAudioCapture: { name: 'stop_desktop_audio_capture', args: [] },
  audioCaptureStatus: { name: 'desktop_audio_capture_status', args: [] },
  setAudioSourceMuted: { name: 'set_desktop_audio_capture_source_muted', args: ['source', 'muted'] },
  googleAuthorize: {
    name: 'google_oauth_desktop',
    args: ['clientId', 'scope', 'accessType', 'prompt', 'includeGrantedScopes', 'copy'],
  },
  cancelSignIn: { name: 'cancel_google_oauth_desktop', args: [] },
  webAuthorize: { name: 'desktop_web_authorize', args: ['clientId', 'redirectUri', 'scope'] },
} as const satisfies Record<string, { name: string; args: readonly string[] }>

/** The shell's own facilities used by the front end (their wire names are the shell's). */
export const SHELL_FACILITY_COMMANDS = {
  appVersion: { name: 'plugin:app|version', args: [] },
  bundleType: { name: 'plugin:app|bundle_type', args: [] },
  autostartIsEnabled: { name: 'plugin:autostart|is_enabled', args: [] },
  autostartEnable: { name: 'plugin:autostart|enable', args: [] },
  autostartDisable: { name: 'plugin:autostart|disable', args: [] },
} as const satisfies Record<string, { name: string; args: readonly string[] }>

export const DESKTOP_EVENTS = {
  audioChunk: 'audio-chunk',
  checkoutDeepLink: 'checkout-deep-link',
  calendarNotificationAction: 'calendar-notification-action',
  updaterStatus: 'desktop-updater-status',
} as const

const ALL_COMMANDS = { ...DESKTOP_COMMANDS, ...SHELL_FACILITY_COMMANDS }

export type DoorCommand = keyof typeof ALL_COMMANDS
type ArgsOf<K extends DoorCommand> = { [A in (typeof ALL_COMMANDS)[K]['args'][number]]?: unknown }

/** Sends one command; the argument keys are checked against the table at compile time. */
async function call<K extends DoorCommand>(command: K, args?: ArgsOf<K>): Promise<unknown> {
  const { invoke } = await loadBridge()
  return invoke(ALL_COMMANDS[command].name, args ?? {})
}

async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const { listen } = await loadBridge()
  return listen<T>(event, (message: DesktopEvent<T>) => handler(message.payload))
}

// Records that travel on the bridge.

export interface DesktopLaunchInfo {
  appVersion: string
  appIdentifier: string
  distributionChannel: string
  operatingSystem: string
  architecture: string
}

/** The texts of the shell's sign-in result page. */
export interface OAuthPageCopy {
  successTitle: string
  successHeading: string
  successBody: string
  failureTitle: string
  failureHeading: string
  failureBody: string
}

/** The shell's answer to both authorization commands. */
export interface DesktopAuthorizationResult {
  code: string
  code_verifier: string
  redirect_uri?: string
}

export interface CalendarNotificationAction {
  id: string
  title: string
  primary?: boolean
}

export interface CalendarNotificationRequest {
  notificationId: string
  eventKey: string
  calendarEventToken?: string | null
  meetingTitle: string
  title: string
  body: string
  actions: CalendarNotificationAction[]
}

export interface CalendarNotificationChoice {
  notificationId: string
  eventKey: string
  calendarEventToken: string | null
  meetingTitle: string
  actionId: string
}

export interface SaveResult {
  cancelled: boolean
  path: string
}

export type AudioSource = 'system' | 'microphone'

export interface AudioCaptureStatus {
  running: boolean
}

/** One 20 ms chunk of captured audio: Base64 16-bit PCM and its loudness. */
export interface AudioChunk {
  data: string
  sample_rate: number
  channels: number
  source: 'mixed'
  volume: number
  source_volumes: { system: number; microphone: number }
}

export interface TrayUpdateStatus {
  currentVersion: string
  latestVersion: string
  state: string
  downloadProgress: number
  [extra: string]: unknown
}

// Commands of the desktop program.

export const showSignInPanel = () => call('showSignInPanel') as Promise<boolean>
export const restoreSignInPanel = () => call('restoreSignInPanel') as Promise<boolean>
/** Ends a waiting authorization; true when one was waiting. Use the panel's cancel, not this. */
export const cancelSignInCommand = () => call('cancelSignIn') as Promise<boolean>

// The program's failure text for an authorization its cancel command ended,
// whoever sent that command.
const SIGN_IN_CANCELLED = 'OAuth authorization was cancelled'

/** True when a sign-in command failed because its authorization was cancelled. */
export const isSignInCancelled = (error: unknown) => error === SIGN_IN_CANCELLED

export const webAuthorize = (args: { clientId: string; redirectUri: string; scope?: string }) =>
  call('webAuthorize', args) as Promise<DesktopAuthorizationResult>

export const googleAuthorize = (args: {
  clientId: string
  scope?: string
  accessType?: string
  prompt?: string
  includeGrantedScopes?: boolean
  copy?: OAuthPageCopy
}) => call('googleAuthorize', args) as Promise<DesktopAuthorizationResult>

export const openExternalUrl = (url: string) => call('openExternalUrl', { url }) as Promise<null>
export const openCalendarMeetingUrl = (url: string) => call('openCalendarMeetingUrl', { url }) as Promise<null>
export const showCalendarNotification = (notification: CalendarNotificationRequest) =>
  call('showCalendarNotification', { notification }) as Promise<null>

export const takeLaunchInfo = () => call('takeLaunchInfo') as Promise<DesktopLaunchInfo | null>
export const takePendingCheckoutLink = () => call('takePendingCheckoutLink') as Promise<string | null>
/**
 * The origin of the skivra-server the program uses this run (the saved
 * address, else SKIVRA_SERVER_URL), or null for the local server.
 */
export const serverUrl = () => call('serverUrl') as Promise<string | null>
/** The address saved on the settings page, or null. */
export const savedServerUrl = () => call('savedServerUrl') as Promise<string | null>
/** Saves an address (an empty one forgets it) for the next start; answers what is saved. */
export const saveServerUrl = (url: string) => call('saveServerUrl', { url }) as Promise<string | null>

export const saveExportFile = (filename: string, dataBase64: string) =>
  call('saveExportFile', { filename, dataBase64 }) as Promise<SaveResult>

export const startAudioCapture = () => call('startAudioCapture') as Promise<null>
export const stopAudioCapture = () => call('stopAudioCapture') as Promise<null>
export const audioCaptureStatus = () => call('audioCaptureStatus') as Promise<AudioCaptureStatus>
export const setAudioSourceMuted = (source: AudioSource, muted: boolean) =>
  call('setAudioSourceMuted', { source, muted }) as Promise<null>

// The shell's facilities.

export const appVersion = () => call('appVersion') as Promise<string>
export const bundleType = () => call('bundleType') as Promise<string | null>
export const autostartIsEnabled = () => call('autostartIsEnabled') as Promise<boolean>
export const enableAutostart = () => call('autostartEnable') as Promise<unknown>
export const disableAutostart = () => call('autostartDisable') as Promise<unknown>

// Events.

export const onAudioChunk = (handler: (chunk: AudioChunk) => void) =>
  subscribe<AudioChunk>(DESKTOP_EVENTS.audioChunk, handler)

/** The full deep-link URL of a checkout return or cancel. */
export const onCheckoutDeepLink = (handler: (link: unknown) => void) =>
  subscribe<unknown>(DESKTOP_EVENTS.checkoutDeepLink, handler)

export const onCalendarNotificationAction = (handler: (choice: CalendarNotificationChoice) => void) =>
  subscribe<CalendarNotificationChoice>(DESKTOP_EVENTS.calendarNotificationAction, handler)

/** Tells the tray what the update cycle is doing. */
export async function emitUpdaterStatus(status: TrayUpdateStatus): Promise<void> {
  const { emit } = await loadBridge()
  await emit(DESKTOP_EVENTS.updaterStatus, status)
}

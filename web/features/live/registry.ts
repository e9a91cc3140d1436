// The capture registry: at most one recording per page life. A started
// session waits here as "pending" until its meeting page attaches it, then
// it is "active". It outlives page navigation; a reload of the page loses it
// (the next start then stops the native capture that kept running).
import type { Capture } from './capture'
import type { RealtimeSettings } from './streamSettings'

export interface LiveLimits {
  max_duration_seconds?: number | null
  remaining_sessions?: number | null
  monthly_session_limit?: number | null
}

export interface RegistryEntry {
  audioToken: string
  sessionToken: string | null
  capture: Capture
  realtime: RealtimeSettings
  limits: LiveLimits | null
}

export class CaptureRegistry {
  private pending: RegistryEntry | null = null
  private active: RegistryEntry | null = null
  private starting = false

  /** Admits one start at a time across all pages; false while another runs. */
  beginStart(): boolean {
    if (this.starting) return false
    this.starting = true
    return true
  }

  endStart() {
    this.starting = false
  }

  get isStarting() {
    return this.starting
  }

  /** Keeps a started session for its page; a previous pending capture is stopped. */
  registerPending(entry: RegistryEntry) {
    const previous = this.pending
    this.pending = entry
    if (previous && previous.capture !== entry.capture) void previous.capture.stop()
  }

  /** Moves the pending entry of this token to active and returns it. */
  takePending(audioToken: string): RegistryEntry | null {
    if (this.pending?.audioToken !== audioToken) return null
    this.active = this.pending
    this.pending = null
    return this.active
  }

  currentToken(): string | null {
    return this.active?.audioToken ?? this.pending?.audioToken ?? null
  }

  hasCapture(): boolean {
    return this.pending !== null || this.active !== null
  }

  /** Forgets the active entry (of this token, or any) without stopping it. */
  clearActive(audioToken?: string) {
    if (this.active && (audioToken === undefined || this.active.audioToken === audioToken)) this.active = null
  }

  /** Forgets the active entry (of this token, or any) and stops its capture. */
  async stopActive(audioToken?: string) {
    const entry = this.active
    if (!entry || (audioToken !== undefined && entry.audioToken !== audioToken)) return
    this.active = null
    await entry.capture.stop()
  }
}

/** The registry of this page life. */
export const captureRegistry = new CaptureRegistry()

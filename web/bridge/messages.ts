// Diagnostics of the desktop background tasks (logged, never shown).
export const LOG = {
  bundleType: 'Failed to read desktop application bundle type:',
  launchReport: 'Failed to report desktop application launch:',
  autostartSync: 'Failed to sync desktop autostart:',
} as const

// What every Google authorization of the front end asks for.

export const CLIENT_ID_MISSING = 'Google sign-in client id is missing'

export const SIGN_IN_SCOPE = 'openid email profile'
export const CALENDAR_SCOPES = [
  'https://www.googleapis.com/auth/calendar.calendarlist.readonly',
  'https://www.googleapis.com/auth/calendar.events.readonly',
] as const
/** Sign-in plus read-only access to the calendar list and events. */
export const CALENDAR_SCOPE = [SIGN_IN_SCOPE, ...CALENDAR_SCOPES].join(' ')

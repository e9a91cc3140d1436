// The stream settings a live session hands out and the WebSocket request
// built from them: the address with its query, and the subprotocols that
// carry the session's short-lived token.

export interface StreamConnection {
  token?: string
  auth_type?: string
}

export interface RealtimeSettings {
  websocket_url: string
  connections?: StreamConnection[]
  model_id?: string
  language?: string
  encoding?: string
  sample_rate?: number
  channels?: number
  endpointing?: number | string
}

export const DEFAULT_SAMPLE_RATE = 16000
export const TOKEN_MISSING = 'Deepgram temporary token missing'

export interface StreamRequest {
  url: string
  protocols: [string, string]
  sampleRate: number
}

/** The WebSocket request for a session's settings; fails without a token. */
export function streamRequest(settings: RealtimeSettings): StreamRequest {
  const connection = settings.connections?.[0]
  if (!connection?.token) throw new Error(TOKEN_MISSING)
  const sampleRate = settings.sample_rate ?? DEFAULT_SAMPLE_RATE
  const url = new URL(settings.websocket_url)
  const query: Array<[string, string]> = [
    ['model', settings.model_id ?? 'nova-3'],
    ['language', settings.language ?? 'multi'],
    ['encoding', settings.encoding ?? 'linear16'],
    ['sample_rate', String(sampleRate)],
    ['channels', String(settings.channels ?? 1)],
    ['interim_results', 'true'],
    ['diarize', 'true'],
    ['numerals', 'true'],
    ['punctuate', 'true'],
    ['smart_format', 'true'],
  ]
  if (settings.endpointing !== undefined && settings.endpointing !== null) {
    query.push(['endpointing', String(settings.endpointing)])
  }
  for (const [key, value] of query) url.searchParams.set(key, value)
  const scheme = connection.auth_type === 'token' ? 'token' : 'bearer'
  return { url: url.toString(), protocols: [scheme, connection.token], sampleRate }
}

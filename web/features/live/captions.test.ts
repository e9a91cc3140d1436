import { describe, expect, it } from 'vitest'
import { endsSentence, SentenceAssembler, speakerId, wordsToEntries, type StreamWord } from './sentences'
import { streamRequest, TOKEN_MISSING, type RealtimeSettings } from './streamSettings'

const word = (text: string, speaker: StreamWord['speaker'] = 0, start = 0, end = start + 0.5): StreamWord => ({
  word: text.replace(/[^\p{L}\p{N}]/gu, '').toLowerCase(),
  punctuated_word: text,
  start,
  end,
  speaker,
})

describe('sentence ends', () => {
  it.each([
    ['done.', true],
    ['really?!', true],
    ['好。', true],
    ['why?”', true],
    ['said.")', true],
    ['wait…', true],
    ['「終わり。」', true],
    ['Mr', false],
    ['3.5', false],
    ['"quoted"', false],
    ['', false],
  ])('%j ends a sentence: %s', (text, ends) => {
    expect(endsSentence({ punctuated_word: text })).toBe(ends)
  })

  it('falls back to the plain word and ignores blanks around it', () => {
    expect(endsSentence({ word: ' end. ' })).toBe(true)
    expect(endsSentence({ punctuated_word: '', word: 'end?' })).toBe(true)
  })
})

describe('speaker ids', () => {
  it.each([
    [0, '1'],
    [3, '4'],
    ['2', '3'],
    [-1, '-1'],
    [1.5, '1.5'],
    ['A', 'A'],
    [undefined, ''],
  ])('%j → %j', (speaker, id) => {
    expect(speakerId(speaker)).toBe(id)
  })
})

describe('words to entries', () => {
  it('groups runs of a speaker, joins with single blanks and rounds times to milliseconds', () => {
    expect(
      wordsToEntries([word('Hi', 0, 0.1234, 0.5), word('there.', 0, 0.6, 0.9996), word('Yes', 1, 1.2, -1)]),
    ).toEqual([
      { start_time: 123, end_time: 1000, speaker_id: '1', text: 'Hi there.' },
      { start_time: 1200, end_time: 0, speaker_id: '2', text: 'Yes' },
    ])
  })

  it('skips words without text and reads a missing time as 0', () => {
    expect(
      wordsToEntries([
        { word: '', speaker: 0 },
        { punctuated_word: 'ok', speaker: 0 },
      ]),
    ).toEqual([{ start_time: 0, end_time: 0, speaker_id: '1', text: 'ok' }])
  })
})

describe('sentence assembly', () => {
  it('two words of speaker 0, the second ending with a full stop, make one sentence; the next speaker stays partial', () => {
    const assembler = new SentenceAssembler()
    expect(assembler.final([word('Hello', 0, 0, 0.4), word('world.', 0, 0.5, 0.9)])).toEqual({
      sentences: [{ start_time: 0, end_time: 900, speaker_id: '1', text: 'Hello world.' }],
      partials: [],
    })
    expect(assembler.final([word('Then', 1, 1, 1.3)])).toEqual({
      sentences: [],
      partials: [{ start_time: 1000, end_time: 1300, speaker_id: '2', text: 'Then' }],
    })
  })

  it('cuts at a speaker change inside one message', () => {
    const assembler = new SentenceAssembler()
    const { sentences, partials } = assembler.final([word('so', 0, 0), word('right', 1, 1), word('okay', 1, 2)])
    expect(sentences.map((s) => [s.speaker_id, s.text])).toEqual([['1', 'so']])
    expect(partials.map((s) => [s.speaker_id, s.text])).toEqual([['2', 'right okay']])
  })

  it.each([
    ['ideographic full stop', ['我们', '开始。'], '我们 开始。'],
    ['question mark and closing quote', ['"Ready', 'now?”'], '"Ready now?”'],
    ['several marks', ['what', '?!'], 'what ?!'],
  ])('%s ends the sentence', (_, texts, text) => {
    const assembler = new SentenceAssembler()
    const { sentences, partials } = assembler.final(texts.map((t, i) => word(t, 0, i)))
    expect(sentences.map((s) => s.text)).toEqual([text])
    expect(partials).toEqual([])
  })

  it('shows provisional words after the finished ones without keeping them', () => {
    const assembler = new SentenceAssembler()
    assembler.final([word('We', 0, 0)])
    expect(assembler.interim([word('should', 0, 1), word('go', 1, 2)]).map((p) => p.text)).toEqual(['We should', 'go'])
    expect(assembler.interim([]).map((p) => p.text)).toEqual(['We'])
    expect(assembler.flush().map((s) => s.text)).toEqual(['We'])
    expect(assembler.flush()).toEqual([])
  })
})

describe('the stream request', () => {
  const base: RealtimeSettings = {
    websocket_url: 'ws://127.0.0.1:8787/v1/listen',
    connections: [{ token: 'tok-1', auth_type: 'token' }],
  }
  const query = (settings: RealtimeSettings) =>
    Object.fromEntries(new URL(streamRequest(settings).url).searchParams.entries())
  const fixed = { interim_results: 'true', diarize: 'true', numerals: 'true', punctuate: 'true', smart_format: 'true' }

  it.each<[string, Partial<RealtimeSettings>, Record<string, string>]>([
    [
      'defaults',
      {},
      { model: 'nova-3', language: 'multi', encoding: 'linear16', sample_rate: '16000', channels: '1', ...fixed },
    ],
    [
      'given values and endpointing',
      { model_id: 'general', language: 'en', encoding: 'linear16', sample_rate: 8000, channels: 2, endpointing: 300 },
      {
        model: 'general',
        language: 'en',
        encoding: 'linear16',
        sample_rate: '8000',
        channels: '2',
        ...fixed,
        endpointing: '300',
      },
    ],
    [
      'endpointing 0 is still sent',
      { endpointing: 0 },
      {
        model: 'nova-3',
        language: 'multi',
        encoding: 'linear16',
        sample_rate: '16000',
        channels: '1',
        ...fixed,
        endpointing: '0',
      },
    ],
  ])('%s', (_, over, expected) => {
    expect(query({ ...base, ...over })).toEqual(expected)
  })

  it('keeps the address and replaces a query parameter it sets itself', () => {
    const { url } = streamRequest({ ...base, websocket_url: 'wss://speech.example/v1/listen?model=x&tag=a' })
    const parsed = new URL(url)
    expect(parsed.origin + parsed.pathname).toBe('wss://speech.example/v1/listen')
    expect(parsed.searchParams.getAll('model')).toEqual(['nova-3'])
    expect(parsed.searchParams.get('tag')).toBe('a')
  })

  it.each([
    ['token', ['token', 'tok-1']],
    ['bearer', ['bearer', 'tok-1']],
    [undefined, ['bearer', 'tok-1']],
  ])('auth type %s sends the token as the second subprotocol', (auth_type, protocols) => {
    expect(streamRequest({ ...base, connections: [{ token: 'tok-1', auth_type }] }).protocols).toEqual(protocols)
  })

  it.each([[undefined], [[]], [[{ token: '' }]]])('refuses settings without a token (%j)', (connections) => {
    expect(() => streamRequest({ ...base, connections })).toThrow(TOKEN_MISSING)
  })
})

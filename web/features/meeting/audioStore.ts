// The `audio` store: everything the meeting page shows of one record. It is
// re-initialised for every token; replies of an earlier record are dropped by
// a load generation, title replies by their sequence numbers.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import { isOk, type ApiReply } from '../../api/client'
import { createLiveState, liveSessionFor, resetLiveState } from '../../api/liveRecording'
import { meetingLibrary } from '../../api/meetingLibrary'
import { sessionServices } from '../../api/services'
import { readItem, writeItem } from '../../api/storage'
import {
  CODE_NO_ACCESS,
  hasInsightsDone,
  isLiveRecord,
  type AudioMeta,
  type AudioPermission,
  type AudioSingleReply,
  type CalendarEvent,
  type Insight,
  type OutlineItem,
  type Sentence,
  type SharingLevel,
} from './record'
import { createSpeakerColours, mergeSentences } from './transcriptDisplay'
import { DEFAULT_TAB, DEFAULT_VIEW, isTab, isView, type MeetingView, type SidebarTab } from './viewQuery'

export const POLL_INTERVAL_MS = 3000
/** Rounds a complete record waits for insights before showing none. */
export const INSIGHT_ROUNDS = 5
export const MERGE_SETTING_KEY = 'audio-merge-speakers'
export const PLAYBACK_RATES = [0.5, 0.75, 1, 1.25, 1.5, 2, 3] as const
export const SEEK_STEP_SECONDS = 10

const NO_PERMISSION: AudioPermission = { can_view: false, can_edit: false }

export const useAudioStore = defineStore('audio', () => {
  // The record.
  const token = ref<string | null>(null)
  const audioMeta = ref<AudioMeta | null>(null)
  const audioSentences = shallowRef<Sentence[] | null>(null)
  const audioSentencesTruncated = ref<number | null>(null)
  const audioSummary = ref<string | null>(null)
  const audioOutline = shallowRef<OutlineItem[] | null>(null)
  const audioInsights = shallowRef<Insight[] | null>(null)
  const audioSpeakerAlias = ref<Record<string, string>>({})
  const audioCalendarEvent = shallowRef<CalendarEvent | null>(null)
  const audioPermission = ref<AudioPermission>({ ...NO_PERMISSION })
  const audioPermissionDenied = ref(false)
  /** The first fetch failed for another reason than access: there is nothing to show. */
  const audioLoadFailed = ref(false)
  const localAudioUrl = ref<string | null>(null)

  const audioMetaStatus = computed(() => ({
    transcript: audioSentences.value !== null,
    summary: audioSummary.value !== null,
    overview: audioSummary.value !== null,
    outline: audioOutline.value !== null,
    insights: audioInsights.value !== null,
  }))
  /** The onboarding preview shows a record without any edit rights. */
  const previewMode = ref(false)
  const canEdit = computed(() => !previewMode.value && audioPermission.value.can_edit)
  const isLiveRecording = computed(() => isLiveRecord(audioMeta.value))
  const fileURL = computed(() => audioMeta.value?.file_url || localAudioUrl.value || null)

  // Views.
  const view = ref<MeetingView>(DEFAULT_VIEW)
  const tab = ref<SidebarTab>(DEFAULT_TAB)
  const pendingScrollToTime = ref<number | null>(null)

  // Player.
  const currentTime = ref(0)
  const duration = ref(0)
  const isPlaying = ref(false)
  const rate = ref(1)
  let audioElement: HTMLAudioElement | null = null

  // Transcript editing and display.
  const editMode = ref(false)
  const editableSentences = ref<Sentence[]>([])
  const savingSentences = ref(false)
  const mergeSpeakers = ref(true)
  const mergedSentences = computed(() => mergeSentences(audioSentences.value ?? []))
  const displaySentences = computed(() => {
    if (editMode.value) return editableSentences.value
    return mergeSpeakers.value ? mergedSentences.value : (audioSentences.value ?? [])
  })
  const generateConsistentColor = createSpeakerColours()

  // Sharing.
  const sharing = ref(false)

  // Live recording: the state lives here, the operations come from the live recording feature.
  const live = createLiveState()
  const liveOperations = liveSessionFor(live, { token, meta: audioMeta, sentences: audioSentences, duration })

  // Loading: a generation per init drops replies of an earlier record.
  let generation = 0
  let pollTimer: ReturnType<typeof setTimeout> | null = null
  let insightRounds = 0
  let insightsSettled = false
  let paywallReported = false

  const services = () => sessionServices()

  function stopPolling() {
    if (pollTimer !== null) clearTimeout(pollTimer)
    pollTimer = null
  }

  function clearRecord() {
    audioMeta.value = null
    audioSentences.value = null
    audioSentencesTruncated.value = null
    audioSummary.value = null
    audioOutline.value = null
    audioInsights.value = null
    audioSpeakerAlias.value = {}
    audioCalendarEvent.value = null
    audioPermission.value = { ...NO_PERMISSION }
    audioPermissionDenied.value = false
    audioLoadFailed.value = false
    editMode.value = false
    editableSentences.value = []
    insightRounds = 0
    insightsSettled = false
  }

  function resetPlayer() {
    currentTime.value = 0
    duration.value = 0
    isPlaying.value = false
  }

  function dropLocalAudio() {
    if (localAudioUrl.value) URL.revokeObjectURL(localAudioUrl.value)
    localAudioUrl.value = null
  }

  async function findLocalAudio(forToken: string, forGeneration: number) {
    const library = meetingLibrary()
    if (!library) return
    try {
      const blob = await library.localAudio(forToken)
      if (blob && forGeneration === generation) localAudioUrl.value = URL.createObjectURL(blob)
    } catch (error) {
      services().log('Local audio lookup failed', error)
    }
  }

  /** Which heavy parts a fetch asks for: only what is still missing. */
  function includeFlags() {
    return {
      transcription: audioSentences.value === null,
      overview: audioSummary.value === null,
      outline: audioOutline.value === null,
      insight: !insightsSettled,
    }
  }

  /** Before a polling round: false when the record is complete (or has waited enough for insights). */
  function wantsAnotherRound(): boolean {
    const status = audioMetaStatus.value
    if (!(status.transcript && status.summary && status.outline)) return true
    if (insightsSettled) return false
    insightRounds += 1
    if (insightRounds > INSIGHT_ROUNDS) {
      audioInsights.value ??= []
      insightsSettled = true
      return false
    }
    return true
  }

  function take(data: AudioSingleReply, asked: ReturnType<typeof includeFlags>) {
    audioMeta.value = data.meta
    audioPermission.value = {
      can_view: Boolean(data.permission?.can_view),
      can_edit: Boolean(data.permission?.can_edit),
    }
    audioSpeakerAlias.value = { ...(data.speaker_alias ?? {}) }
    audioCalendarEvent.value = data.calendar_event ?? null
    if (asked.transcription) {
      audioSentences.value = data.sentences ?? null
      audioSentencesTruncated.value = data.truncated || null
    }
    if (asked.overview) audioSummary.value = data.summary ?? null
    if (asked.outline) audioOutline.value = data.cascading_summary ?? null
    if (asked.insight && data.insights !== undefined) audioInsights.value = data.insights
    if ((asked.insight && Array.isArray(data.insights)) || hasInsightsDone(data.meta)) insightsSettled = true
  }

  /** One fetch; 'again' when polling goes on, 'stop' when it ends, 'failed' for a thrown error. */
  async function fetchRound(forToken: string, forGeneration: number, first: boolean) {
    const asked = includeFlags()
    let reply: ApiReply<AudioSingleReply>
    try {
      reply = await services().api.get<AudioSingleReply>('/api/audio/single', {
        query: { token: forToken, ...asked },
        // Later rounds fail quietly: a toast every three seconds helps nobody.
        skipGlobalErrorToast: !first,
      })
    } catch (error) {
      if (forGeneration === generation) services().log('Audio load failed', error)
      return 'failed' as const
    }
    if (forGeneration !== generation) return 'stop' as const
    if (reply.code === CODE_NO_ACCESS) {
      audioPermissionDenied.value = true
      return 'stop' as const
    }
    if (!isOk(reply) || !reply.data?.meta) {
      services().log('Audio load refused', reply.code, reply.msg)
      if (first) audioLoadFailed.value = true
      return 'stop' as const
    }
    take(reply.data, asked)
    if (isLiveRecording.value) liveOperations.startLiveTranscriptStream(forToken)
    else void liveOperations.stopLiveTranscriptStream()
    if (!isLiveRecording.value && tab.value === 'transcript') tab.value = 'chat'
    return 'again' as const
  }

  function schedule(forToken: string, forGeneration: number) {
    pollTimer = setTimeout(async () => {
      pollTimer = null
      if (forGeneration !== generation || !wantsAnotherRound()) return
      // A thrown error costs only this round; a refusal ends polling.
      const outcome = await fetchRound(forToken, forGeneration, false)
      if (outcome !== 'stop' && forGeneration === generation) schedule(forToken, forGeneration)
    }, POLL_INTERVAL_MS)
  }

  /** Starts loading the current token; a live record opened by `init` is fetched once. */
  async function startLoading(pollLive: boolean) {
    const forToken = token.value
    if (!forToken) return
    stopPolling()
    const forGeneration = ++generation
    const outcome = await fetchRound(forToken, forGeneration, true)
    if (outcome === 'failed') {
      if (forGeneration === generation && !audioMeta.value) audioLoadFailed.value = true
      return
    }
    if (outcome !== 'again' || forGeneration !== generation) return
    if (isLiveRecording.value && !pollLive) return
    schedule(forToken, forGeneration)
  }

  function loadLocalSettings() {
    mergeSpeakers.value = readItem(MERGE_SETTING_KEY, services().store()) !== '0'
  }

  function setMergeSpeakers(on: boolean) {
    mergeSpeakers.value = on
    writeItem(MERGE_SETTING_KEY, on ? '1' : '0', services().store())
  }

  async function init(next: string, options: { preview?: boolean } = {}) {
    token.value = next
    previewMode.value = Boolean(options.preview)
    loadLocalSettings()
    resetPlayer()
    dropLocalAudio()
    stopPolling()
    generation += 1
    // A recording attached for another record is detached (saved and uploaded) first.
    void liveOperations.stopLiveTranscriptStream()
    resetLiveState(live)
    clearRecord()
    void findLocalAudio(next, generation)
    await startLoading(false)
  }

  function destroy() {
    stopPolling()
    generation += 1
    void liveOperations.stopLiveTranscriptStream()
    dropLocalAudio()
    audioElement?.pause()
    audioElement = null
    isPlaying.value = false
    paywallReported = false
  }

  // A record that stops being live is loaded again and polled like any other.
  watch(isLiveRecording, (live, wasLive) => {
    if (wasLive && !live) {
      if (tab.value === 'transcript') tab.value = 'chat'
      void startLoading(true)
    }
    if (live) editMode.value = false
  })

  // Views.
  function setView(next: unknown) {
    if (isView(next)) view.value = next
  }
  function setTab(next: unknown) {
    if (isTab(next)) tab.value = next
  }
  function initFromUrl(nextView: MeetingView, nextTab: SidebarTab) {
    setView(nextView)
    setTab(nextTab)
  }
  function navigateToTranscript(ms: number) {
    seekTo(ms / 1000)
    view.value = 'transcript'
    pendingScrollToTime.value = ms
  }
  function clearPendingScroll() {
    pendingScrollToTime.value = null
  }

  // Player.
  function setAudioRef(element: HTMLAudioElement | null) {
    audioElement = element
    if (element) element.playbackRate = rate.value
  }
  function onLoadedMetadata() {
    if (!audioElement) return
    duration.value = Number.isFinite(audioElement.duration) ? audioElement.duration : 0
    audioElement.playbackRate = rate.value
  }
  function onTimeUpdate() {
    if (audioElement) currentTime.value = audioElement.currentTime
  }
  function onEnded() {
    isPlaying.value = false
  }
  function onError(event?: unknown) {
    isPlaying.value = false
    services().log('load audio failed', event)
  }
  async function togglePlay() {
    if (!audioElement) return
    if (isPlaying.value) {
      audioElement.pause()
      isPlaying.value = false
      return
    }
    try {
      await audioElement.play()
      isPlaying.value = true
    } catch (error) {
      onError(error)
    }
  }
  function clampTime(seconds: number) {
    const upper = duration.value > 0 ? duration.value : Number.POSITIVE_INFINITY
    return Math.min(Math.max(0, Number.isFinite(seconds) ? seconds : 0), upper)
  }
  function seekTo(seconds: number) {
    const to = clampTime(seconds)
    currentTime.value = to
    if (audioElement) audioElement.currentTime = to
  }
  function seekBy(delta: number) {
    seekTo(currentTime.value + delta)
  }
  function setSpeed(next: number) {
    if (!PLAYBACK_RATES.includes(next as (typeof PLAYBACK_RATES)[number])) return
    rate.value = next
    if (audioElement) audioElement.playbackRate = next
  }
  /** The slider's position, in seconds. */
  function setSeekTime(seconds: number) {
    seekTo(seconds)
  }

  // Transcript editing.
  function startEdit() {
    if (!canEdit.value || isLiveRecording.value || !audioSentences.value) return
    editableSentences.value = audioSentences.value.map((sentence) => ({ ...sentence }))
    editMode.value = true
  }
  function cancelEdit() {
    editMode.value = false
    editableSentences.value = []
  }
  function setEditableText(index: number, text: string) {
    const sentence = editableSentences.value[index]
    if (editMode.value && sentence) sentence.text = text
  }
  async function updateTranscriptionSentences(forToken: string, sentences: Sentence[]): Promise<boolean> {
    try {
      const reply = await services().api.post('/api/audio/sentence/update', { token: forToken, sentences })
      if (reply.code === 0) return true
      services().log('Sentence update refused', reply.code, reply.msg)
    } catch (error) {
      services().log('Sentence update failed', error)
    }
    return false
  }
  async function saveEditedSentences(): Promise<boolean> {
    const forToken = token.value
    if (savingSentences.value || !editMode.value || !forToken) return false
    savingSentences.value = true
    const edited = editableSentences.value.map((sentence) => ({ ...sentence }))
    try {
      const saved = await updateTranscriptionSentences(forToken, edited)
      services().analytics.track('transcript_edit_saved', {
        audio_token: forToken,
        sentence_count: edited.length,
        truncated: Boolean(audioSentencesTruncated.value),
        success: saved,
      })
      if (saved && forToken === token.value) {
        audioSentences.value = edited
        cancelEdit()
      }
      return saved
    } finally {
      savingSentences.value = false
    }
  }
  async function setSpeakerAlias(speakerId: string, name: string): Promise<boolean> {
    const forToken = token.value
    if (!forToken || !canEdit.value) return false
    try {
      const reply = await services().api.post<{ speaker_alias?: Record<string, string> }>('/api/speaker_alias', {
        token: forToken,
        speaker_id: speakerId,
        speaker_alias_name: name.trim(),
      })
      if (reply.code !== 0) {
        services().log('Speaker alias refused', reply.code, reply.msg)
        return false
      }
      if (forToken === token.value) audioSpeakerAlias.value = { ...(reply.data?.speaker_alias ?? {}) }
      return true
    } catch (error) {
      services().log('Speaker alias failed', error)
      return false
    }
  }

  // Title.
  function applyTitle(forToken: string, title: string) {
    if (audioMeta.value?.token === forToken) audioMeta.value = { ...audioMeta.value, name: title }
    meetingLibrary()?.titleApplied(forToken, title)
  }

  // Sharing.
  async function setPermission(level: SharingLevel, from: SharingLevel): Promise<boolean> {
    const forToken = token.value
    if (!forToken || sharing.value || level === from) return false
    sharing.value = true
    let success = false
    try {
      const reply = await services().api.post<{ permission?: SharingLevel }>(
        '/api/audio/share',
        { token: forToken, permission: level },
        { skipGlobalErrorToast: true },
      )
      success = isOk(reply)
      if (success && audioMeta.value?.token === forToken) {
        audioMeta.value = { ...audioMeta.value, permission: reply.data?.permission ?? level }
      }
    } catch {
      success = false
    } finally {
      sharing.value = false
    }
    services().analytics.track('share_permission_changed', {
      audio_token: forToken,
      from_permission: from,
      to_permission: level,
      success,
    })
    return success
  }

  /** Sends the paywall event the first time in this page life that a record shows as truncated. */
  function reportPaywall() {
    if (paywallReported || !audioSentencesTruncated.value || !token.value) return
    paywallReported = true
    services().analytics.track('hit_paywall', {
      limit_type: 'transcript_preview',
      limit_value: audioSentencesTruncated.value,
      audio_token: token.value,
      duration_sec: audioMeta.value?.length ?? null,
    })
  }

  return {
    token,
    audioMeta,
    audioSentences,
    audioSentencesTruncated,
    audioSummary,
    audioOutline,
    audioInsights,
    audioSpeakerAlias,
    audioCalendarEvent,
    audioPermission,
    audioPermissionDenied,
    audioLoadFailed,
    audioMetaStatus,
    previewMode,
    canEdit,
    isLiveRecording,
    fileURL,
    view,
    tab,
    pendingScrollToTime,
    currentTime,
    duration,
    isPlaying,
    rate,
    editMode,
    editableSentences,
    savingSentences,
    mergeSpeakers,
    mergedSentences,
    displaySentences,
    sharing,
    init,
    destroy,
    initFromUrl,
    setView,
    setTab,
    navigateToTranscript,
    clearPendingScroll,
    setAudioRef,
    onLoadedMetadata,
    onTimeUpdate,
    onEnded,
    onError,
    togglePlay,
    seekTo,
    seekBy,
    setSpeed,
    setSeekTime,
    startEdit,
    cancelEdit,
    setEditableText,
    saveEditedSentences,
    setSpeakerAlias,
    updateTranscriptionSentences,
    loadLocalSettings,
    setMergeSpeakers,
    generateConsistentColor,
    applyTitle,
    setPermission,
    reportPaywall,
    ...live,
    ...liveOperations,
  }
})

export type AudioStore = ReturnType<typeof useAudioStore>

// The chat about one meeting, shared by every place of the meeting page that
// shows it (the main view and the sidebar), so both show the same chat.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { sessionServices } from '../../api/services'
import { chatApi } from './chatApi'
import type { Conversation } from './messages'
import { runAssistant, streamTitle } from './run'

export const useFileChatStore = defineStore('fileChat', () => {
  /** "record|workspace" of the chat shown; replies for another pair are dropped. */
  const pair = ref('')
  const chatToken = ref<string | null>(null)
  const conversation = ref<Conversation>({ messages: [], streamingId: null })
  const loading = ref(false)
  const streaming = ref(false)

  /** Shows the latest chat of the meeting in the workspace; the same pair again changes nothing. */
  async function open(fileToken: string, workspaceToken: string | null) {
    const current = `${fileToken}|${workspaceToken ?? ''}`
    if (pair.value === current) return
    pair.value = current
    chatToken.value = null
    conversation.value = { messages: [], streamingId: null }
    streaming.value = false
    if (!workspaceToken) return
    loading.value = true
    try {
      const latest = await chatApi.latest(fileToken)
      if (pair.value !== current) return
      chatToken.value = latest.chat_token
      conversation.value = { messages: latest.messages ? [...latest.messages] : [], streamingId: null }
    } catch (error) {
      console.error('file chat', error)
    } finally {
      if (pair.value === current) loading.value = false
    }
  }

  function track(event: string, properties: Record<string, unknown>) {
    sessionServices().analytics.track(event, properties)
  }

  function newChat(fileToken: string) {
    if (loading.value || streaming.value) return
    track('create_new_chat', {
      audio_token: fileToken,
      previous_chat_token: chatToken.value,
      message_count: conversation.value.messages.length,
    })
    chatToken.value = null
    conversation.value = { messages: [], streamingId: null }
  }

  /** Asks `content` about `fileToken`; a first question starts the chat. */
  async function send(fileToken: string, content: string, chatModel: string) {
    if (!content || loading.value || streaming.value) return
    const started = pair.value
    const local = `local-${Date.now()}`
    conversation.value = {
      ...conversation.value,
      messages: [...conversation.value.messages, { type: 'user_msg', id: local, content }],
    }
    streaming.value = true
    try {
      let userMessageId: string | null = null
      if (!chatToken.value) {
        const created = await chatApi.create(content, chatModel, { type: 'file', file_token: fileToken })
        if (pair.value !== started) return
        conversation.value = {
          ...conversation.value,
          messages: conversation.value.messages.map((m) =>
            m.id === local ? { ...m, id: created.user_message_id } : m,
          ),
        }
        chatToken.value = created.chat_token
        streamTitle(created.chat_token, content).catch((error) => console.error('file chat title', error))
        userMessageId = created.user_message_id
      }
      await runAssistant({
        chatToken: chatToken.value!,
        userMessageId,
        content: userMessageId ? null : content,
        chatModel,
        track,
        context: { entryPoint: 'file_chat', scopeType: 'file', scopeToken: fileToken, audioToken: fileToken },
        get: () => conversation.value,
        set: (next) => {
          if (pair.value === started) conversation.value = next
        },
      })
    } catch {
      if (pair.value === started) {
        conversation.value = {
          messages: [
            ...conversation.value.messages,
            {
              type: 'error_msg',
              id: `network-error-${Date.now()}`,
              code: 'network_error',
              message: 'Could not create chat',
            },
          ],
          streamingId: null,
        }
      }
    } finally {
      if (pair.value === started) streaming.value = false
    }
  }

  return { pair, chatToken, conversation, loading, streaming, open, newChat, send }
})

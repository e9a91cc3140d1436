// A new password, confirmed with a code sent to the account's e-mail address.
import { computed, onScopeDispose, reactive, ref } from 'vue'
import { isOk } from '../../api/client'
import { createCountdown } from '../../app/utils/countdown'
import { send, UPDATE_FAILED, type FormServices, type Notice } from './formServices'

export const CODE_COOLDOWN_SECONDS = 60
export const CODE_LENGTH = 6
export const MIN_PASSWORD = 6

/** The message for a reply to a new password (code 0 included). */
export function passwordReplyMessage(code: number | null): { key: string; color: Notice } {
  switch (code) {
    case 0:
      return { key: 'settings.profile.password.updated', color: 'success' }
    case 1001:
      return { key: 'settings.profile.password.invalidCode', color: 'error' }
    case 1002:
      return { key: 'settings.profile.password.codeExpired', color: 'error' }
    default:
      return { key: UPDATE_FAILED, color: 'error' }
  }
}

export function usePasswordForm(services: FormServices) {
  const fields = reactive({ code: '', password: '', confirm: '' })
  const sending = ref(false)
  const saving = ref(false)
  const sentOnce = ref(false)
  const countdown = createCountdown(CODE_COOLDOWN_SECONDS)
  const cooldown = countdown.seconds
  onScopeDispose(countdown.stop)

  /** Message key and values of the send button. */
  const sendLabel = computed(() => {
    if (cooldown.value > 0) return { key: 'settings.profile.password.resendIn', values: { seconds: cooldown.value } }
    return {
      key: sentOnce.value ? 'settings.profile.password.resend' : 'settings.profile.password.sendCode',
      values: {},
    }
  })
  const canSend = computed(() => !sending.value && cooldown.value === 0)

  const passwordsMatch = computed(() => fields.password === fields.confirm)
  const canSave = computed(
    () =>
      !saving.value &&
      fields.code.trim().length === CODE_LENGTH &&
      fields.password.length >= MIN_PASSWORD &&
      passwordsMatch.value,
  )

  async function sendCode() {
    if (!canSend.value) return
    sending.value = true
    try {
      // The code goes to the signed-in account's own address: nothing to send along.
      const reply = await send(() => services.api.request('POST', '/api/auth/get-reset-password-code'))
      if (isOk(reply)) {
        sentOnce.value = true
        services.notify('settings.profile.password.codeSent', 'success')
        countdown.start()
      } else {
        services.notify('settings.profile.password.sendFailed', 'error')
      }
    } finally {
      sending.value = false
    }
  }

  async function save() {
    if (!canSave.value) return
    saving.value = true
    try {
      const reply = await send(() =>
        services.api.put('/api/auth/password', { code: fields.code.trim(), new_password: fields.password }),
      )
      const message = passwordReplyMessage(reply ? reply.code : null)
      services.notify(message.key, message.color)
      if (isOk(reply)) {
        fields.code = ''
        fields.password = ''
        fields.confirm = ''
        countdown.stop()
      }
    } finally {
      saving.value = false
    }
  }

  return { fields, sending, saving, cooldown, sendLabel, canSend, passwordsMatch, canSave, sendCode, save }
}

// The state of an invitation form with an e-mail chips field: the chosen
// addresses, the text still typed, and one send at a time.
export function useEmailInvite() {
  const emails = ref<string[]>([])
  const text = ref('')
  const sending = ref(false)
  const chips = ref<{ commit(): boolean } | null>(null)
  const canInvite = computed(() => !sending.value && (emails.value.length > 0 || text.value.trim() !== ''))

  /**
   * Sends the addresses, counting words still in the field; a word that is no
   * address, an empty list or a send already running stops it.
   */
  async function submit(send: (addresses: string[]) => Promise<void>) {
    if (sending.value) return
    if (chips.value && !chips.value.commit()) return
    if (emails.value.length === 0) return
    sending.value = true
    try {
      await send([...emails.value])
    } finally {
      sending.value = false
    }
  }

  return { emails, text, sending, chips, canInvite, submit }
}

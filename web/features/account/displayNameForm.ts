// The display name of the profile page.
import { computed, ref, watch } from 'vue'
import { isOk } from '../../api/client'
import { send, UPDATE_FAILED, type FormServices } from './formServices'

export function useDisplayNameForm(services: FormServices, currentName: () => string | null | undefined) {
  const name = ref(currentName() ?? '')
  const saving = ref(false)
  // Follow the stored name (the user loads after the page) until the field is edited.
  watch(currentName, (next, previous) => {
    if (name.value === (previous ?? '')) name.value = next ?? ''
  })
  const canSave = computed(() => {
    const trimmed = name.value.trim()
    return !saving.value && trimmed !== '' && trimmed !== (currentName() ?? '')
  })

  async function save() {
    if (!canSave.value) return
    saving.value = true
    try {
      const reply = await send(() => services.api.put('/api/auth/profile', { name: name.value.trim() }))
      if (isOk(reply)) {
        services.notify('settings.profile.name.updated', 'success')
        await services.reloadUser()
      } else {
        services.notify(UPDATE_FAILED, 'error')
      }
    } finally {
      saving.value = false
    }
  }

  return { name, saving, canSave, save }
}

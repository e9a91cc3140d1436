// The toast region's name ("Notifications (F8)") is fixed inside the UI kit,
// which offers no way to pass it: set it on the mounted region in the
// interface language instead. The kit never rewrites it, as its own value
// does not change.
export function useToasterRegionLabel(label: () => string) {
  if (import.meta.server) return
  const apply = () =>
    document.querySelector('[data-slot="viewport"]')?.closest('[role="region"]')?.setAttribute('aria-label', label())
  onMounted(() => {
    apply()
    watch(label, apply)
  })
}

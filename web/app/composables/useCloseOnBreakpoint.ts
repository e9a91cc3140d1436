// An off-canvas panel is a modal dialog below the large breakpoint. Left open
// while the window widens, the dialog stays behind the now fixed sidebar and
// keeps the page inert (no clicks reach it), so it closes whenever the window
// crosses the breakpoint.
export const LARGE_BREAKPOINT = '(min-width: 64rem)'

export function useCloseOnBreakpoint(open: Ref<boolean>, query = LARGE_BREAKPOINT) {
  if (import.meta.server) return
  const media = window.matchMedia(query)
  const close = () => (open.value = false)
  onMounted(() => media.addEventListener('change', close))
  onBeforeUnmount(() => media.removeEventListener('change', close))
}

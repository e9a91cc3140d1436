import { isDesktop } from '~~/bridge/host'

/** Whether the page runs in the desktop host; false until known, and while prerendering. */
export function useDesktopHost() {
  const desktop = useState('desktop-host', () => false)
  if (import.meta.client) void isDesktop().then((value) => (desktop.value = value))
  return desktop
}

// The icons a space or folder can wear, and how a stored icon name becomes a
// drawn icon. Names are written out in full so the icon bundle holds exactly
// these; a stored name from elsewhere falls back to the owner's default.
import type { IconColor, IconOwner } from './model'

const PREFIX = 'i-lucide-'

// Stored names that the bundled set spells differently.
const ALIASES: Record<string, string> = { bulb: 'lightbulb', planet: 'orbit', microphone: 'mic' }

export const ICON_CLASSES = [
  'i-lucide-folder',
  'i-lucide-folder-open',
  'i-lucide-archive',
  'i-lucide-book',
  'i-lucide-book-open',
  'i-lucide-cloud',
  'i-lucide-mic',
  'i-lucide-music',
  'i-lucide-star',
  'i-lucide-group',
  'i-lucide-users',
  'i-lucide-briefcase',
  'i-lucide-building',
  'i-lucide-lightbulb',
  'i-lucide-coffee',
  'i-lucide-orbit',
  'i-lucide-rocket',
  'i-lucide-heart',
  'i-lucide-flag',
  'i-lucide-bookmark',
  'i-lucide-calendar',
  'i-lucide-camera',
  'i-lucide-chart-bar',
  'i-lucide-chart-pie',
  'i-lucide-code',
  'i-lucide-compass',
  'i-lucide-crown',
  'i-lucide-database',
  'i-lucide-file-text',
  'i-lucide-gift',
  'i-lucide-globe',
  'i-lucide-graduation-cap',
  'i-lucide-hammer',
  'i-lucide-headphones',
  'i-lucide-house',
  'i-lucide-image',
  'i-lucide-key',
  'i-lucide-laptop',
  'i-lucide-leaf',
  'i-lucide-lock',
  'i-lucide-mail',
  'i-lucide-map-pin',
  'i-lucide-megaphone',
  'i-lucide-message-circle',
  'i-lucide-moon',
  'i-lucide-palette',
  'i-lucide-pen-tool',
  'i-lucide-phone',
  'i-lucide-pizza',
  'i-lucide-plane',
  'i-lucide-puzzle',
  'i-lucide-scale',
  'i-lucide-school',
  'i-lucide-settings',
  'i-lucide-shield',
  'i-lucide-shopping-cart',
  'i-lucide-smile',
  'i-lucide-sparkles',
  'i-lucide-sun',
  'i-lucide-target',
  'i-lucide-tent',
  'i-lucide-trophy',
  'i-lucide-truck',
  'i-lucide-umbrella',
  'i-lucide-video',
  'i-lucide-wallet',
  'i-lucide-wrench',
  'i-lucide-zap',
  'i-lucide-anchor',
  'i-lucide-award',
  'i-lucide-bell',
  'i-lucide-bike',
  'i-lucide-box',
  'i-lucide-brain',
  'i-lucide-bug',
  'i-lucide-cake',
  'i-lucide-car',
  'i-lucide-cat',
  'i-lucide-dog',
  'i-lucide-flame',
  'i-lucide-gamepad-2',
  'i-lucide-gem',
  'i-lucide-handshake',
  'i-lucide-hospital',
  'i-lucide-landmark',
  'i-lucide-library',
  'i-lucide-microscope',
  'i-lucide-mountain',
  'i-lucide-newspaper',
  'i-lucide-package',
  'i-lucide-paperclip',
  'i-lucide-party-popper',
  'i-lucide-pencil',
  'i-lucide-piggy-bank',
  'i-lucide-presentation',
  'i-lucide-receipt',
  'i-lucide-ruler',
  'i-lucide-scissors',
  'i-lucide-send',
  'i-lucide-server',
  'i-lucide-shirt',
  'i-lucide-sprout',
  'i-lucide-stethoscope',
  'i-lucide-store',
  'i-lucide-tag',
  'i-lucide-terminal',
  'i-lucide-ticket',
  'i-lucide-timer',
  'i-lucide-tree-pine',
  'i-lucide-tv',
  'i-lucide-utensils',
  'i-lucide-waves',
  'i-lucide-wifi',
  'i-lucide-wine',
] as const

const KNOWN = new Set<string>(ICON_CLASSES)

/** The icon names of the picker (as stored), in the set's order. */
export const ICON_NAMES: string[] = ICON_CLASSES.map((c) => c.slice(PREFIX.length))

/** The drawn icon of a stored name; a name the set lacks draws the owner's default. */
export function iconClass(name: string, owner: IconOwner): string {
  const candidate = `${PREFIX}${ALIASES[name] ?? name}`
  if (KNOWN.has(candidate)) return candidate
  return owner === 'teamspace' ? 'i-lucide-group' : 'i-lucide-folder'
}

/** Names containing every word of the search text. */
export function searchIcons(query: string): string[] {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean)
  return ICON_NAMES.filter((name) => words.every((w) => name.includes(w)))
}

/** Text and tint classes per colour (written out so the style sheet keeps them). */
export const COLOR_CLASSES: Record<IconColor, string> = {
  neutral: 'text-neutral-600 bg-neutral-100 dark:text-neutral-300 dark:bg-neutral-800',
  red: 'text-red-700 bg-red-100 dark:text-red-300 dark:bg-red-950',
  amber: 'text-amber-700 bg-amber-100 dark:text-amber-300 dark:bg-amber-950',
  lime: 'text-lime-700 bg-lime-100 dark:text-lime-300 dark:bg-lime-950',
  emerald: 'text-emerald-700 bg-emerald-100 dark:text-emerald-300 dark:bg-emerald-950',
  cyan: 'text-cyan-700 bg-cyan-100 dark:text-cyan-300 dark:bg-cyan-950',
  blue: 'text-blue-700 bg-blue-100 dark:text-blue-300 dark:bg-blue-950',
  violet: 'text-violet-700 bg-violet-100 dark:text-violet-300 dark:bg-violet-950',
  fuchsia: 'text-fuchsia-700 bg-fuchsia-100 dark:text-fuchsia-300 dark:bg-fuchsia-950',
  rose: 'text-rose-700 bg-rose-100 dark:text-rose-300 dark:bg-rose-950',
}

/** The swatch of a colour in the picker. */
export const SWATCH_CLASSES: Record<IconColor, string> = {
  neutral: 'bg-neutral-500',
  red: 'bg-red-500',
  amber: 'bg-amber-500',
  lime: 'bg-lime-500',
  emerald: 'bg-emerald-500',
  cyan: 'bg-cyan-500',
  blue: 'bg-blue-500',
  violet: 'bg-violet-500',
  fuchsia: 'bg-fuchsia-500',
  rose: 'bg-rose-500',
}

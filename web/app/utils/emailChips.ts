// E-mail addresses typed or pasted into a chip field (team invitations).

const MAX_ADDRESS = 254
const MAX_LOCAL = 64
// Dot-atoms only: what people type as an address, without quoted local parts
// or address literals, which no invitation needs.
const LOCAL_PART = /^[\w!#$%&'*+/=?^`{|}~-]+(?:\.[\w!#$%&'*+/=?^`{|}~-]+)*$/
const DOMAIN_LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/i
const TOP_LEVEL = /^(?:[a-z]{2,63}|xn--[a-z0-9-]{1,59})$/i

export function isValidEmail(text: string): boolean {
  if (text.length > MAX_ADDRESS) return false
  const at = text.lastIndexOf('@')
  if (at <= 0 || at === text.length - 1) return false
  const local = text.slice(0, at)
  const domain = text.slice(at + 1)
  if (local.length > MAX_LOCAL || !LOCAL_PART.test(local)) return false
  const labels = domain.split('.')
  if (labels.length < 2 || !labels.every((label) => DOMAIN_LABEL.test(label))) return false
  return TOP_LEVEL.test(labels[labels.length - 1]!)
}

/** The words of a typed or pasted text: split at white space, commas and semicolons. */
export function splitAddresses(text: string): string[] {
  return text.split(/[\s,;]+/u).filter(Boolean)
}

export interface ChipsUpdate {
  /** The chips after the change: new addresses first, the last one typed at the very front. */
  emails: string[]
  /** Addresses that were added. */
  added: string[]
  /** Words that are not addresses; they were not added. */
  invalid: string[]
}

/** Adds the addresses of `text` to `emails`; ones already listed (in any letter case) are skipped. */
export function addAddresses(emails: readonly string[], text: string): ChipsUpdate {
  const known = new Set(emails.map((e) => e.toLowerCase()))
  const added: string[] = []
  const invalid: string[] = []
  for (const word of splitAddresses(text)) {
    if (!isValidEmail(word)) {
      invalid.push(word)
      continue
    }
    const key = word.toLowerCase()
    if (known.has(key)) continue
    known.add(key)
    added.push(word)
  }
  return { emails: [...[...added].reverse(), ...emails], added, invalid }
}

// What the workspace and teamspace member lists share.

/** Name, else e-mail, else a dash. */
export function memberLabel(member: { name?: string | null; email?: string | null }): string {
  return member.name || member.email || '—'
}

/** A role change is sent only for a known role that differs from the current one. */
export function roleChange(roles: readonly string[], current: string | undefined, next: string): string | null {
  return roles.includes(next) && next !== current ? next : null
}

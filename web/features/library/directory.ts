// People and companies: the local search over loaded rows and the company's
// web address.

/** Whether any of the texts contains the query, case-insensitively in the locale. */
export function matchesQuery(query: string, texts: Array<string | null | undefined>, locale: string): boolean {
  const needle = query.trim().toLocaleLowerCase(locale)
  if (!needle) return true
  return texts.some((text) => (text ?? '').toLocaleLowerCase(locale).includes(needle))
}

/** A domain as a link: "https://" in front unless it already names a web scheme. */
export function domainUrl(domain: string): string {
  const trimmed = domain.trim()
  return /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`
}

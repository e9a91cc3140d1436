export interface TitleTexts {
  appName: string
  seoTitle: string
}

/**
 * The document title for a page title: internationalised routes append the
 * application name (or show the SEO title when the page has none); routes
 * without a locale head show the page title alone, else the application name.
 */
export function documentTitle(pageTitle: string | null | undefined, localized: boolean, texts: TitleTexts): string {
  const title = pageTitle?.trim()
  if (!localized) return title || texts.appName
  return title ? `${title} - ${texts.appName}` : texts.seoTitle
}

declare module '#app' {
  interface PageMeta {
    /** False on routes that are not internationalised: no language attribute, alternate links or locale meta. */
    localeHead?: boolean
  }
}

export {}

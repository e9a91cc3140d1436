// Navigation helpers every part of the front end uses.

/** Navigates to the localised sign-in page; `next` is where it returns to afterwards. */
export function openLogin(next?: string) {
  const localePath = useNuxtApp().$localePath as (route: unknown) => string
  return navigateTo(localePath({ path: '/login', query: next ? { next } : {} }))
}

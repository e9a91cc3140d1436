// The seam to the plan-purchase dialog. A feature that runs short of
// credit asks it to sell a plan; the billing feature provides it. Until it
// does, callers send the user to the plan page instead.

/** Opens the dialog; resolves true once the purchase is paid, false when left. */
export type PlanPurchase = () => Promise<boolean>

let opener: PlanPurchase | null = null

export function providePlanPurchase(next: PlanPurchase | null): void {
  opener = next
}

export function planPurchase(): PlanPurchase | null {
  return opener
}

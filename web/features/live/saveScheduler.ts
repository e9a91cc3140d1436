// Saving the live transcript: requests are debounced (3 s after the last,
// at the latest 5 s after the first of a burst) and only one save runs at a
// time. A debounced save that finds one in flight is dropped: the stream
// requests again with its next caption. The closing save is different: it
// waits for the one in flight, because nothing comes after it.
import { debounce } from '../../app/utils/debounce'

export const SAVE_WAIT_MS = 3000
export const SAVE_MAX_WAIT_MS = 5000

export class SaveScheduler {
  private inFlight: Promise<void> | null = null
  private readonly debounced

  constructor(
    private readonly save: () => Promise<void>,
    private readonly onFailure: (error: unknown) => void,
  ) {
    this.debounced = debounce(() => void this.run(this.save), SAVE_WAIT_MS, SAVE_MAX_WAIT_MS)
  }

  get saving() {
    return this.inFlight !== null
  }

  request() {
    this.debounced()
  }

  cancel() {
    this.debounced.cancel()
  }

  /** The closing save: pending requests are dropped, a save in flight is waited for. */
  async saveLast(save: () => Promise<void>) {
    this.cancel()
    while (this.inFlight) await this.inFlight
    await this.run(save)
  }

  private async run(save: () => Promise<void>) {
    if (this.inFlight) return
    this.inFlight = save()
      .catch((error) => this.onFailure(error))
      .finally(() => {
        this.inFlight = null
      })
    await this.inFlight
  }
}

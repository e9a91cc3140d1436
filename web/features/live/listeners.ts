// A list of listeners with an unsubscribe function per listener.

export class Listeners<Args extends unknown[]> {
  private list: Array<(...args: Args) => void> = []

  add(listener: (...args: Args) => void): () => void {
    this.list.push(listener)
    return () => {
      this.list = this.list.filter((item) => item !== listener)
    }
  }

  emit(...args: Args) {
    for (const listener of [...this.list]) listener(...args)
  }

  get size() {
    return this.list.length
  }

  clear() {
    this.list = []
  }
}

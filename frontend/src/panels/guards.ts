// Asking before a panel with unsaved changes goes away: each panel registers a test, and a
// request to close panels is held back while the first changed one asks in its footer.

export interface GuardPrompt {
  panelId: string;
  action: () => void;
}

export class GuardStore {
  private tests = new Map<string, () => boolean>();
  private current: GuardPrompt | null = null;
  private listeners = new Set<() => void>();

  get prompt(): GuardPrompt | null {
    return this.current;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getPrompt = (): GuardPrompt | null => this.current;

  register(panelId: string, test: () => boolean): () => void {
    this.tests.set(panelId, test);
    return () => {
      if (this.tests.get(panelId) === test) this.tests.delete(panelId);
    };
  }

  /**
   * Runs `action` unless one of `panelIds` (in the order they would go) holds unsaved changes;
   * then that panel asks and `action` waits for the person's answer. True when held back.
   */
  hold(panelIds: readonly string[], action: () => void): boolean {
    if (this.current !== null) {
      if (panelIds.includes(this.current.panelId)) return true;
      this.setPrompt(null);
    }
    for (const id of panelIds) {
      const test = this.tests.get(id);
      if (test?.() === true) {
        this.setPrompt({ panelId: id, action });
        return true;
      }
    }
    return false;
  }

  /** Guards and, when nothing is held back, runs the action at once. */
  run(panelIds: readonly string[], action: () => void): void {
    if (!this.hold(panelIds, action)) action();
  }

  keep(): void {
    this.setPrompt(null);
  }

  discard(): void {
    const prompt = this.current;
    if (prompt === null) return;
    this.tests.delete(prompt.panelId);
    this.setPrompt(null);
    prompt.action();
  }

  forget(panelId: string): void {
    this.tests.delete(panelId);
    if (this.current?.panelId === panelId) this.setPrompt(null);
  }

  private setPrompt(prompt: GuardPrompt | null): void {
    this.current = prompt;
    for (const listener of this.listeners) listener();
  }
}

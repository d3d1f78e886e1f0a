// Asking before a panel with unsaved changes goes away: each panel registers a test, and a
// request to close panels is held back while the first changed one asks in its footer.
import { ExternalStore } from '../lib/externalStore';

export interface GuardPrompt {
  panelId: string;
  action: () => void;
}

export class GuardStore {
  private tests = new Map<string, () => boolean>();
  /** The panel asking now, and what waits for its answer. */
  readonly prompts = new ExternalStore<GuardPrompt | null>(null);

  get prompt(): GuardPrompt | null {
    return this.prompts.get();
  }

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
    if (this.prompt !== null) {
      if (panelIds.includes(this.prompt.panelId)) return true;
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
    const prompt = this.prompt;
    if (prompt === null) return;
    this.tests.delete(prompt.panelId);
    this.setPrompt(null);
    prompt.action();
  }

  forget(panelId: string): void {
    this.tests.delete(panelId);
    if (this.prompt?.panelId === panelId) this.setPrompt(null);
  }

  private setPrompt(prompt: GuardPrompt | null): void {
    this.prompts.set(prompt);
  }
}

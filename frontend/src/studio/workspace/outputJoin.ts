// Joining an agent's replayed output with its live output events. The replay (agent_attach)
// ends at byte offset `end` of the agent's whole output; live events carry the offset of their
// first byte. Events that come before the replay has arrived are held, and every byte up to the
// mark is dropped, so the terminal never shows a byte twice however the two overlap.

export interface OutputChunk {
  /** Offset of the chunk's first byte in the agent's output since it started. */
  at: number;
  data: Uint8Array;
}

export class OutputJoin {
  /** Everything before this offset has been written; -1 while the replay is awaited. */
  private mark = -1;
  private held: OutputChunk[] = [];

  /** Whether live output is still held for the replay. */
  get waiting(): boolean {
    return this.mark < 0;
  }

  /**
   * A live event: the bytes to write now (possibly none), or null while the replay is awaited
   * (the event is kept until then).
   */
  live(chunk: OutputChunk): Uint8Array | null {
    if (this.mark < 0) {
      this.held.push(chunk);
      return null;
    }
    return this.take(chunk);
  }

  /**
   * The replay arrived: what to write, in order: the replay itself, then what the held events
   * add past its end.
   */
  replayed(data: Uint8Array, end: number): Uint8Array[] {
    this.mark = Math.max(0, end);
    return [data, ...this.release()];
  }

  /** The replay couldn't be had: live output only, every held event whole. */
  failed(): Uint8Array[] {
    this.mark = 0;
    return this.release();
  }

  private release(): Uint8Array[] {
    const held = this.held;
    this.held = [];
    const out: Uint8Array[] = [];
    for (const chunk of held) {
      const bytes = this.take(chunk);
      if (bytes.length > 0) out.push(bytes);
    }
    return out;
  }

  private take({ at, data }: OutputChunk): Uint8Array {
    const end = at + data.length;
    if (end <= this.mark) return EMPTY;
    const from = Math.max(0, this.mark - at);
    this.mark = end;
    return from === 0 ? data : data.subarray(from);
  }
}

const EMPTY = new Uint8Array(0);

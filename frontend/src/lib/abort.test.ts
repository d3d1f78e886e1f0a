import { describe, expect, it, vi } from 'vitest';

import { holdUntilAborted } from './abort';

describe('holdUntilAborted', () => {
  it.each([
    { when: 'after it has started', abortFirst: false },
    { when: 'before it has started', abortFirst: true },
  ])('stops what it holds once, when the signal aborts $when', async ({ abortFirst }) => {
    const stop = vi.fn();
    let started!: (stop: () => void) => void;
    const controller = new AbortController();
    const held = holdUntilAborted(new Promise((resolve) => (started = resolve)), controller.signal);
    if (abortFirst) controller.abort();
    started(stop);
    await held;
    expect(stop).toHaveBeenCalledTimes(abortFirst ? 1 : 0);
    controller.abort();
    expect(stop).toHaveBeenCalledOnce();
  });

  it('passes on a start that fails, and a stop that fails stays quiet', async () => {
    const controller = new AbortController();
    await expect(holdUntilAborted(Promise.reject(new Error('no listener')), controller.signal)).rejects.toThrow('no listener');
    const stop = vi.fn(() => Promise.reject(new Error('gone already')));
    await holdUntilAborted(Promise.resolve(stop), controller.signal);
    controller.abort();
    expect(stop).toHaveBeenCalledOnce();
  });
});

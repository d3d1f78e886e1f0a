import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { abortError } from './abort';
import { useAction } from './useAction';

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const state = (s: { busy: boolean; error: unknown; done: boolean }) => ({ busy: s.busy, error: s.error, done: s.done });

describe('useAction', () => {
  it.each([
    { ending: 'success', settle: (d: ReturnType<typeof deferred>) => d.resolve(), ok: true, after: { busy: false, error: null, done: true } },
    { ending: 'failure', settle: (d: ReturnType<typeof deferred>) => d.reject('refused'), ok: false, after: { busy: false, error: 'refused', done: false } },
    { ending: 'abort', settle: (d: ReturnType<typeof deferred>) => d.reject(abortError('gone')), ok: false, after: { busy: false, error: null, done: false } },
  ])('is busy while the run lasts and then shows its $ending', async ({ settle, ok, after }) => {
    const d = deferred();
    const { result } = renderHook(() => useAction(() => d.promise));
    expect(state(result.current)).toEqual({ busy: false, error: null, done: false });
    let ran!: Promise<boolean>;
    act(() => {
      ran = result.current.run();
    });
    expect(state(result.current)).toEqual({ busy: true, error: null, done: false });
    await act(async () => {
      settle(d);
      await expect(ran).resolves.toBe(ok);
    });
    expect(state(result.current)).toEqual(after);
  });

  it('ignores a start while a run lasts, even in the same moment, and runs again afterwards', async () => {
    const calls: string[] = [];
    const runs = [deferred(), deferred()];
    const { result } = renderHook(() =>
      useAction((name: string) => {
        calls.push(name);
        return runs[calls.length - 1]!.promise;
      }),
    );
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    act(() => {
      first = result.current.run('a');
      second = result.current.run('b');
    });
    await act(async () => {
      await expect(second).resolves.toBe(false);
      runs[0]!.resolve();
      await first;
    });
    expect(calls).toEqual(['a']);
    await act(async () => {
      const third = result.current.run('c');
      runs[1]!.reject(new Error('no'));
      await third;
    });
    expect(calls).toEqual(['a', 'c']);
    // A new run forgets the success before it.
    expect(state(result.current)).toEqual({ busy: false, error: new Error('no'), done: false });
  });

  it('calls the action of the latest render', async () => {
    const calls: number[] = [];
    const { result, rerender } = renderHook(({ n }) => useAction(async () => void calls.push(n)), { initialProps: { n: 1 } });
    rerender({ n: 2 });
    await act(async () => {
      await result.current.run();
    });
    expect(calls).toEqual([2]);
  });

  it('reset forgets a failure, but not while a run lasts', async () => {
    const d = deferred();
    let fail = true;
    const { result } = renderHook(() => useAction(() => (fail ? Promise.reject(new Error('x')) : d.promise)));
    await act(async () => {
      await result.current.run();
    });
    expect(result.current.error).toEqual(new Error('x'));
    act(() => result.current.reset());
    expect(state(result.current)).toEqual({ busy: false, error: null, done: false });
    fail = false;
    let ran!: Promise<boolean>;
    act(() => {
      ran = result.current.run();
    });
    act(() => result.current.reset());
    expect(result.current.busy).toBe(true);
    await act(async () => {
      d.resolve();
      await ran;
    });
    expect(result.current.done).toBe(true);
  });

  it.each([
    { ending: 'success', settle: (d: ReturnType<typeof deferred>) => d.resolve() },
    { ending: 'failure', settle: (d: ReturnType<typeof deferred>) => d.reject('refused') },
  ])('cancel lets go of a run at once: a new start runs, and the $ending of the one let go shows nothing', async ({ settle }) => {
    const runs = [deferred(), deferred()];
    let calls = 0;
    const { result } = renderHook(() => useAction(() => runs[calls++]!.promise));
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    act(() => {
      first = result.current.run();
    });
    act(() => {
      result.current.cancel();
    });
    expect(state(result.current)).toEqual({ busy: false, error: null, done: false });
    act(() => {
      second = result.current.run();
    });
    expect(calls).toBe(2);
    await act(async () => {
      settle(runs[0]!);
      await expect(first).resolves.toBe(false);
    });
    expect(state(result.current)).toEqual({ busy: true, error: null, done: false });
    await act(async () => {
      runs[1]!.reject('second refused');
      await expect(second).resolves.toBe(false);
    });
    expect(state(result.current)).toEqual({ busy: false, error: 'second refused', done: false });
  });

  it('with overlap runs every start, is busy until the last ends, and keeps a failure until reset or the next one', async () => {
    const calls: string[] = [];
    const runs = new Map<string, ReturnType<typeof deferred>>();
    const { result } = renderHook(() =>
      useAction(
        (name: string) => {
          calls.push(name);
          const d = deferred();
          runs.set(name, d);
          return d.promise;
        },
        { overlap: true },
      ),
    );
    const ended: Record<string, Promise<boolean>> = {};
    act(() => {
      ended.a = result.current.run('a');
      ended.b = result.current.run('b');
    });
    expect(calls).toEqual(['a', 'b']);
    await act(async () => {
      runs.get('a')!.reject('refused');
      await expect(ended.a).resolves.toBe(false);
    });
    expect(state(result.current)).toEqual({ busy: true, error: 'refused', done: false });

    // A later success says nothing about the failure before it.
    await act(async () => {
      runs.get('b')!.resolve();
      await expect(ended.b).resolves.toBe(true);
    });
    expect(state(result.current)).toEqual({ busy: false, error: 'refused', done: true });
    act(() => {
      ended.c = result.current.run('c');
    });
    expect(result.current.error).toBe('refused');
    await act(async () => {
      runs.get('c')!.reject('again');
      await ended.c;
    });
    expect(result.current.error).toBe('again');

    // Dismissed while another write is on its way.
    act(() => {
      ended.d = result.current.run('d');
      result.current.reset();
    });
    expect(state(result.current)).toEqual({ busy: true, error: null, done: false });
    await act(async () => {
      runs.get('d')!.resolve();
      await ended.d;
    });
  });
});

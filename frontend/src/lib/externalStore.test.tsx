import { act, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { ExternalStore, useExternalStore } from './externalStore';

describe('ExternalStore', () => {
  it('tells every listener of each set, also of the same value, until it unsubscribes', () => {
    const store = new ExternalStore(1);
    const seen: Array<[string, number]> = [];
    const stopA = store.subscribe(() => seen.push(['a', store.get()]));
    store.subscribe(() => seen.push(['b', store.get()]));
    store.set(2);
    store.set(2);
    stopA();
    store.update((n) => n * 10);
    expect(seen).toEqual([
      ['a', 2],
      ['b', 2],
      ['a', 2],
      ['b', 2],
      ['b', 20],
    ]);
  });

  it('finishes a round when a listener unsubscribes another or subscribes a new one while told', () => {
    const store = new ExternalStore('x');
    const seen: string[] = [];
    let stopB = () => {};
    store.subscribe(() => {
      seen.push('a');
      stopB();
      store.subscribe(() => seen.push('late'));
    });
    stopB = store.subscribe(() => seen.push('b'));
    store.set('y');
    expect(seen).toEqual(['a', 'b']);
  });

  it('clearListeners tells no one afterwards', () => {
    const store = new ExternalStore(0);
    let told = 0;
    store.subscribe(() => told++);
    store.clearListeners();
    store.set(1);
    expect(told).toBe(0);
    expect(store.get()).toBe(1);
  });
});

describe('useExternalStore', () => {
  it('renders again with each new value, and with the selected part only when it changes', () => {
    const store = new ExternalStore({ a: 1, b: 'x' });
    const renders: string[] = [];
    const pickB = (v: { a: number; b: string }) => v.b;
    function Whole() {
      const v = useExternalStore(store);
      renders.push(`whole ${v.a}${v.b}`);
      return null;
    }
    function OnlyB() {
      const b = useExternalStore(store, pickB);
      renders.push(`b ${b}`);
      return null;
    }
    render(
      <>
        <Whole />
        <OnlyB />
      </>,
    );
    act(() => store.update((v) => ({ ...v, a: 2 })));
    act(() => store.update((v) => ({ ...v, b: 'y' })));
    expect(renders).toEqual(['whole 1x', 'b x', 'whole 2x', 'whole 2y', 'b y']);
  });

});

import { describe, expect, it } from 'vitest';

import { GuardStore } from './guards';
import { descendantsOf, draggedHeight, dragOutcome, expandedPanels, panelWidth } from './stackLayout';
import { pushEntry, type StackPanel } from './StackSheet';

const panel = (id: string, parentId?: string): StackPanel => ({ id, parentId, title: id, content: null, closing: false, widthStep: 0 });

describe('panel widths', () => {
  it.each([
    // base, step, count, window, width
    [460, 0, 1, 1280, 460],
    [undefined, 0, 1, 1280, 440],
    [460, 0, 1, 400, 368],
    [460, 1, 1, 1280, 740],
    [900, 1, 1, 1280, 1000],
    [900, 1, 1, 900, 868],
    [460, 2, 1, 1280, 1248],
    [460, 2, 3, 1280, 1144],
    [460, 2, 30, 1280, 460],
  ] as const)('base %s step %s of %s panels on %s px is %s', (base, step, count, windowWidth, width) => {
    expect(panelWidth(base, step, count, windowWidth)).toBe(width);
  });

  it('folds the oldest panel that no longer fits into a strip', () => {
    expect(expandedPanels([460, 460, 460], 1280)).toEqual([false, true, true]);
  });

  it('keeps a narrower older panel open while a wider one between them folds', () => {
    expect(expandedPanels([300, 800, 460], 1280)).toEqual([true, false, true]);
  });

  it('shows only the newest panel when even it does not fit', () => {
    expect(expandedPanels([460, 460], 500)).toEqual([false, true]);
  });
});

describe('the stack', () => {
  it('pushing an entry that is already second in four leaves two', () => {
    const stack = ['a', 'b', 'c', 'd'].map((id) => panel(id));
    const next = pushEntry(stack, { id: 'b', title: 'B', content: null, initialWidthStep: 1 });
    expect(next.map((p) => p.id)).toEqual(['a', 'b']);
    expect(next[1]).toMatchObject({ title: 'B', widthStep: 1, closing: false });
  });

  it('a panel closes with the panels opened from it, not with later unrelated ones', () => {
    const stack = [panel('main'), panel('child', 'main'), panel('grandchild', 'child'), panel('other')];
    expect([...descendantsOf(stack, 'child')].sort()).toEqual(['child', 'grandchild']);
    expect([...descendantsOf(stack, 'main')].sort()).toEqual(['child', 'grandchild', 'main']);
  });
});

describe('dragging the bottom sheet', () => {
  const drag = { startHeight: 752, large: 752, medium: 480, windowHeight: 800 };
  it('resists beyond the ends', () => {
    expect(draggedHeight(drag, -100)).toBeCloseTo(752 + 15);
    expect(draggedHeight(drag, 100)).toBe(652);
    expect(draggedHeight(drag, 752 - 60)).toBeCloseTo(80 - 2);
  });
  it.each([
    [700, 0.6, 'close'], // a quick flick down closes even a tall sheet
    [390, 0, 'close'],
    [700, 0, 'large'],
    [500, -0.6, 'large'],
    [500, 0, 'medium'],
  ] as const)('height %s at speed %s settles on %s', (height, velocity, outcome) => {
    expect(dragOutcome(drag, height, velocity)).toBe(outcome);
  });
});

describe('the discard guard', () => {
  it('lets the request through when nothing changed', () => {
    const guards = new GuardStore();
    guards.register('a', () => false);
    let ran = 0;
    guards.run(['a', 'b'], () => ran++);
    expect(ran).toBe(1);
    expect(guards.prompt).toBeNull();
  });

  it('asks in the first changed panel and runs the action only on discard', () => {
    const guards = new GuardStore();
    guards.register('a', () => true);
    guards.register('b', () => true);
    let ran = 0;
    guards.run(['b', 'a'], () => ran++);
    expect(guards.prompt?.panelId).toBe('b');
    // a second request for the same panels is absorbed; the prompt stays
    guards.run(['a', 'b'], () => (ran += 10));
    expect(guards.prompt?.panelId).toBe('b');
    guards.discard();
    expect(ran).toBe(1);
    expect(guards.prompt).toBeNull();
    // the discarded panel no longer asks
    guards.run(['b'], () => ran++);
    expect(ran).toBe(2);
  });

  it('keeping edits drops the prompt without running the action', () => {
    const guards = new GuardStore();
    guards.register('a', () => true);
    let ran = 0;
    guards.run(['a'], () => ran++);
    guards.keep();
    expect(guards.prompt).toBeNull();
    expect(ran).toBe(0);
  });

  it('a request for other panels drops the showing prompt', () => {
    const guards = new GuardStore();
    guards.register('a', () => true);
    let ran = 0;
    guards.run(['a'], () => ran++);
    guards.run(['c'], () => (ran += 10));
    expect(guards.prompt).toBeNull();
    expect(ran).toBe(10);
  });
});

import { describe, expect, it } from 'vitest';

import { restartAgent, STOP_WAIT_MS } from './agentOps';
import { clampPaneWidth, columnsAt, dragPaneWidth, startSize, widthForColumns } from './layout';
import { OutputJoin, type OutputChunk } from './outputJoin';
import { mirrorStyleElements, withStyleHolders } from './styleMirror';

const text = (s: string) => new TextEncoder().encode(s);
const joined = (parts: Uint8Array[]) => new TextDecoder().decode(Buffer.concat(parts));
const chunk = (at: number, s: string): OutputChunk => ({ at, data: text(s) });

describe('joining the replay with live output', () => {
  // The agent's whole output is "abcdefghij"; the replay holds "abcdef" (end 6).
  it.each([
    { name: 'events before the replay end', held: [chunk(2, 'cd'), chunk(4, 'ef')], after: [chunk(6, 'ghij')] },
    { name: 'an event overlapping the end', held: [chunk(4, 'efgh')], after: [chunk(8, 'ij')] },
    { name: 'an event ending exactly at the end', held: [chunk(3, 'def')], after: [chunk(6, 'ghij')] },
    { name: 'events after the end only', held: [chunk(6, 'gh')], after: [chunk(8, 'ij')] },
    { name: 'one event spanning replay and more', held: [chunk(0, 'abcdefghij')], after: [] },
    { name: 'a late event repeating written bytes', held: [chunk(6, 'ghi')], after: [chunk(7, 'hi'), chunk(9, 'j')] },
  ])('$name: every byte once, in order', ({ held, after }) => {
    const join = new OutputJoin();
    for (const c of held) expect(join.live(c)).toBeNull();
    const written = join.replayed(text('abcdef'), 6);
    for (const c of after) written.push(join.live(c)!);
    expect(joined(written)).toBe('abcdefghij');
  });

  it('without a replay writes held and later events whole', () => {
    const join = new OutputJoin();
    join.live(chunk(120, 'xy'));
    const written = join.failed();
    written.push(join.live(chunk(122, 'z'))!);
    expect(joined(written)).toBe('xyz');
    expect(join.waiting).toBe(false);
  });

  it('replays a session opened again (end 0) and then writes from the new start', () => {
    const join = new OutputJoin();
    const written = join.replayed(text('old output'), 0);
    written.push(join.live(chunk(0, 'new'))!);
    expect(joined(written)).toBe('old outputnew');
  });
});

describe('terminal sizes', () => {
  const metrics = { width: 7.5, height: 15 };
  it.each([
    { pane: { width: 632, height: 474 }, want: { cols: 80, rows: 30 } },
    { pane: { width: 639, height: 488 }, want: { cols: 80, rows: 30 } },
    { pane: { width: 100, height: 60 }, want: { cols: 20, rows: 8 } },
    { pane: { width: 0, height: 400 }, want: { cols: 100, rows: 30 } },
    { pane: null, want: { cols: 100, rows: 30 } },
  ])('a pane of $pane.width × $pane.height starts $want.cols × $want.rows', ({ pane, want }) => {
    expect(startSize(pane, metrics)).toEqual(want);
  });

  it('uses the measured character width', () => {
    expect(startSize({ width: 32 + 8.4 * 90 + 1, height: 24 + 15 * 12 }, { width: 8.4, height: 15 })).toEqual({ cols: 90, rows: 12 });
  });
});

describe('the pane divider', () => {
  const cw = 7.5;
  const at80 = widthForColumns(80, cw); // 635.75
  const at120 = widthForColumns(120, cw); // 935.75
  it.each([
    { name: 'below the minimum', width: 200, body: 1400, want: 360 },
    { name: 'past the panel room', width: 1200, body: 1400, want: 979 },
    { name: 'a body too narrow for both', width: 500, body: 600, want: 360 },
    { name: 'a free width', width: 700, body: 1400, want: 700 },
    { name: 'near 80 columns', width: at80 + 11, body: 1400, want: Math.round(at80) },
    { name: 'near 80 columns from below', width: at80 - 12, body: 1400, want: Math.round(at80) },
    { name: 'just out of the 80 column pull', width: at80 + 13, body: 1400, want: Math.round(at80 + 13) },
    { name: 'near 120 columns', width: at120 - 5, body: 1600, want: Math.round(at120) },
    { name: '120 columns beyond the panel room', width: at120 - 5, body: 1350, want: 929 },
  ])('$name', ({ width, body, want }) => {
    expect(dragPaneWidth(width, body, cw)).toBe(want);
  });

  it('a snapped width shows exactly 80 and 120 columns', () => {
    expect(columnsAt(dragPaneWidth(at80 + 3, 1400, cw), cw)).toBe(80);
    expect(columnsAt(dragPaneWidth(at120 + 3, 1600, cw), cw)).toBe(120);
    expect(columnsAt(dragPaneWidth(at80 + 3, 1400, 8.4), 8.4)).not.toBe(80);
  });

  it('clamps a stored width to the body', () => {
    expect(clampPaneWidth(2000, 1200)).toBe(779);
    expect(clampPaneWidth(620, 1200)).toBe(620);
  });
});

describe('restarting an agent', () => {
  function scenario(runningAtFirst: boolean, endsAfterPolls: number) {
    const steps: string[] = [];
    let running = runningAtFirst;
    let polls = 0;
    let slept = 0;
    const run = restartAgent({
      stop: async () => {
        steps.push('stop');
      },
      running: () => running,
      start: async () => {
        steps.push(`start after ${slept} ms`);
        return 'view';
      },
      sleep: async (ms) => {
        slept += ms;
        polls += 1;
        if (polls >= endsAfterPolls) running = false;
      },
    });
    return { run, steps };
  }

  it.each([
    { name: 'a stopped agent starts at once', running: false, polls: 0, want: ['start after 0 ms'] },
    { name: 'a running agent is stopped and started once it ended', running: true, polls: 3, want: ['stop', 'start after 300 ms'] },
    { name: 'an agent that ends at once', running: true, polls: 1, want: ['stop', 'start after 100 ms'] },
    { name: 'an agent that won’t end starts after the wait', running: true, polls: 1000, want: ['stop', `start after ${STOP_WAIT_MS} ms`] },
  ])('$name', async ({ running, polls, want }) => {
    const { run, steps } = scenario(running, polls);
    await expect(run).resolves.toBe('view');
    expect(steps).toEqual(want);
  });

  it('a failed stop starts nothing', async () => {
    const start = async () => 'view';
    await expect(restartAgent({ stop: () => Promise.reject(new Error('gone')), running: () => true, start })).rejects.toThrow('gone');
  });
});

describe('terminal styles under the page’s policy', () => {
  it('keeps the rules of style elements in adopted sheets, following their changes', async () => {
    const root = document.createElement('div');
    const style = document.createElement('style');
    style.textContent = '.xterm-owner-1 .xterm-rows { color: red; }';
    root.append(style);
    document.body.append(root);
    const rules = () => document.adoptedStyleSheets.flatMap((s) => [...s.cssRules].map((r) => r.cssText)).join(' ');

    const mirror = mirrorStyleElements(root);
    expect(rules()).toContain('.xterm-owner-1 .xterm-rows');
    style.textContent = '.xterm-owner-1 .xterm-rows { line-height: 15px; }';
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(rules()).toContain('line-height: 15px');
    expect(rules()).not.toContain('color: red');

    const later = document.createElement('style');
    later.textContent = '.xterm-owner-1 .slider { background: blue; }';
    root.append(later);
    mirror.rescan();
    expect(rules()).toContain('.slider');

    mirror.dispose();
    expect(rules()).not.toContain('xterm-owner-1');
    root.remove();
  });

  it('hands out inert holders for style elements only while a terminal opens', () => {
    const made = withStyleHolders(document, () => [document.createElement('style'), document.createElement('div')]);
    expect(made.map((e) => e.tagName)).toEqual(['TEMPLATE', 'DIV']);
    expect(document.createElement('style').tagName).toBe('STYLE');
    expect(() => withStyleHolders(document, () => {
      throw new Error('open failed');
    })).toThrow('open failed');
    expect(document.createElement('style').tagName).toBe('STYLE');
  });
});

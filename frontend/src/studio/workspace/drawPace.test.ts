import type { Terminal } from '@xterm/xterm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { DrawPace, paceDrawing } from './drawPace';

const OPTIONS = { burstBytes: 1000, intervalMs: 100 };

describe('the drawing pace', () => {
  type Step = ['arrived', number] | ['parsed', number] | ['drawn', number] | ['wait', number, number];
  // Each case: what happens, in order; each 'wait' step is [time, the wait expected then].
  const cases: Array<[string, Step[]]> = [
    ['small output is drawn at the next frame', [['drawn', 0], ['arrived', 10], ['wait', 5, 0], ['parsed', 10], ['wait', 6, 0]]],
    ['a burst waits for the frame interval', [['drawn', 0], ['arrived', 600], ['arrived', 600], ['wait', 30, 70], ['wait', 99, 1], ['wait', 100, 0]]],
    ['much output waiting to be parsed is a burst', [['drawn', 0], ['arrived', 1200], ['drawn', 16], ['wait', 20, 96], ['parsed', 700], ['wait', 20, 96]]],
    ['what comes just after a frame of a burst is the same stream', [['drawn', 0], ['arrived', 1500], ['parsed', 1500], ['drawn', 100], ['arrived', 40], ['wait', 105, 95]]],
    ['a frame without a burst ends the stream', [['drawn', 0], ['arrived', 1500], ['parsed', 1500], ['drawn', 100], ['arrived', 40], ['parsed', 40], ['drawn', 200], ['arrived', 3], ['wait', 201, 0]]],
    ['a burst after a long quiet is drawn at once', [['drawn', 0], ['wait', 5000, 0], ['arrived', 5000], ['wait', 5000, 0]]],
    ['the first burst of all is drawn at once', [['arrived', 5000], ['wait', 1, 0]]],
  ];
  it.each(cases)('%s', (_name, steps) => {
    const pace = new DrawPace(OPTIONS);
    for (const step of steps) {
      if (step[0] === 'arrived') pace.arrived(step[1]);
      else if (step[0] === 'parsed') pace.parsed(step[1]);
      else if (step[0] === 'drawn') pace.drawn(step[1]);
      else expect([step[1], pace.wait(step[1])]).toEqual([step[1], step[2]]);
    }
  });
});

describe('pacing a terminal’s frames', () => {
  type Cell = [number, number] | undefined;
  let clock = 0;

  // The parts of xterm.js's render service that frames are asked through, recording each call.
  function fakeTerminal() {
    const calls: string[] = [];
    const renders: Array<() => void> = [];
    const service = {
      refreshRows(start: number, end: number, redrawOnly = false) {
        calls.push(`rows ${start}-${end}${redrawOnly ? ' redraw' : ''}`);
      },
      handleSelectionChanged(start: Cell, end: Cell, column: boolean) {
        calls.push(`selection ${JSON.stringify(start ?? null)}-${JSON.stringify(end ?? null)}${column ? ' column' : ''}`);
      },
    };
    const term = {
      _core: { _renderService: service },
      onRender(listener: () => void) {
        renders.push(listener);
        return { dispose: () => renders.splice(renders.indexOf(listener), 1) };
      },
    };
    // A frame drawn now: what the render service does once a frame asked for comes.
    const frame = () => {
      for (const listener of [...renders]) listener();
    };
    return { term: term as unknown as Terminal, service, calls, frame, listeners: renders };
  }

  beforeEach(() => {
    clock = 0;
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });
  const advance = (ms: number) => {
    clock += ms;
    vi.advanceTimersByTime(ms);
  };

  it('holds the frames of a burst until the interval is over, joined, and then draws them', () => {
    const { term, service, calls, frame } = fakeTerminal();
    const paced = paceDrawing(term, new DrawPace(OPTIONS), () => clock);
    frame();
    paced.arrived(800);
    service.refreshRows(38, 39);
    expect(calls).toEqual(['rows 38-39']);
    paced.arrived(800);
    service.refreshRows(10, 39);
    service.refreshRows(0, 20, true);
    service.handleSelectionChanged([0, 5], [3, 7], false);
    advance(60);
    expect(calls).toEqual(['rows 38-39']);
    advance(40);
    expect(calls).toEqual(['rows 38-39', 'rows 0-39', 'selection [0,5]-[3,7]']);
    paced.dispose();
  });

  it('goes on pacing just after a frame of a burst, and draws an echo after the stream at once', () => {
    const { term, service, calls, frame } = fakeTerminal();
    const paced = paceDrawing(term, new DrawPace(OPTIONS), () => clock);
    paced.arrived(1500);
    frame();
    advance(10);
    service.refreshRows(0, 39);
    expect(calls).toEqual([]);
    // All parsed, but the last frame came during the burst: still the same stream.
    paced.parsed(1500);
    expect(calls).toEqual([]);
    advance(90);
    expect(calls).toEqual(['rows 0-39']);
    frame();
    // An echo after the stream's last frame is drawn at the next frame.
    advance(300);
    paced.arrived(1);
    service.refreshRows(39, 39);
    expect(calls).toEqual(['rows 0-39', 'rows 39-39']);
    paced.dispose();
  });

  it('leaves out selection redraws from nothing selected to nothing selected, and keeps the others', () => {
    const { term, service, calls } = fakeTerminal();
    const paced = paceDrawing(term, new DrawPace(OPTIONS), () => clock);
    service.handleSelectionChanged(undefined, undefined, false);
    service.handleSelectionChanged([4, 2], [4, 2], false);
    expect(calls).toEqual([]);
    service.handleSelectionChanged([0, 1], [9, 1], true);
    service.handleSelectionChanged([0, 1], [9, 1], true);
    service.handleSelectionChanged(undefined, undefined, false);
    service.handleSelectionChanged(undefined, undefined, false);
    expect(calls).toEqual(['selection [0,1]-[9,1] column', 'selection [0,1]-[9,1] column', 'selection null-null']);
    paced.dispose();
  });

  it('draws a selection cleared while held, and nothing for one made and cleared while held', () => {
    const { term, service, calls, frame } = fakeTerminal();
    const paced = paceDrawing(term, new DrawPace(OPTIONS), () => clock);
    frame();
    paced.arrived(2000);
    service.handleSelectionChanged([0, 0], [5, 0], false);
    service.handleSelectionChanged(undefined, undefined, false);
    advance(100);
    expect(calls).toEqual([]);

    service.handleSelectionChanged([0, 0], [5, 0], false);
    frame();
    paced.arrived(2000);
    service.handleSelectionChanged(undefined, undefined, false);
    advance(100);
    expect(calls).toEqual(['selection [0,0]-[5,0]', 'selection null-null']);
    paced.dispose();
  });

  it('gives the render service back, and nothing held is drawn after', () => {
    const { term, service, calls, frame, listeners } = fakeTerminal();
    const { refreshRows, handleSelectionChanged } = service;
    const paced = paceDrawing(term, new DrawPace(OPTIONS), () => clock);
    frame();
    paced.arrived(5000);
    service.refreshRows(0, 39);
    paced.dispose();
    advance(500);
    expect(calls).toEqual([]);
    expect(service.refreshRows).toBe(refreshRows);
    expect(service.handleSelectionChanged).toBe(handleSelectionChanged);
    expect(listeners).toHaveLength(0);
  });

  it('leaves a terminal without the render service it knows as it is', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const paced = paceDrawing({ _core: {}, onRender: () => ({ dispose() {} }) } as unknown as Terminal);
    paced.arrived(100_000);
    paced.parsed(100_000);
    paced.dispose();
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });
});

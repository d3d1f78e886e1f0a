import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import type { FakeOrvanta } from '../test/fakeOrvanta';
import { freshPage } from '../test/reset';
import { readFile, type AutomationRun } from './model';
import { STORE_FILE, AutomationsStore } from './store';
import { automationFixture, runFixture } from './testFixtures';

describe('reading the file', () => {
  const good = automationFixture();
  it.each([
    ['no name', { name: undefined }],
    ['a schedule minute out of range', { schedule: { kind: 'hourly', minute: 60 } }],
    ['a weekly day out of range', { schedule: { kind: 'weekly', day: 7, hour: 9, minute: 0 } }],
    ['a one-time date that is no day', { schedule: { kind: 'once', date: '2026-02-30', hour: 9, minute: 0 } }],
    ['an unknown schedule kind', { schedule: { kind: 'monthly', hour: 9, minute: 0 } }],
    ['an unknown session mode', { sessionMode: 'shared' }],
    ['an agent without mono', { agent: { kind: 'claude', name: 'Claude Code' } }],
    ['a project without a name', { project: { id: 'p1' } }],
    ['a number that is not finite', { lastSlotAt: Number.NaN }],
    ['paused as text', { paused: 'no' }],
  ])('drops an automation with %s and keeps it aside', (_name, patch) => {
    const bad = { ...good, id: 'bad', ...patch };
    const read = readFile({ v: 1, automations: [good, bad], runs: [], aliveAt: null });
    expect(read.file.automations.map((a) => a.id)).toEqual([good.id]);
    expect(read.unreadable.automations).toEqual([bad]);
  });

  it.each([
    ['an unknown outcome', { outcome: 'exploded' }],
    ['an unknown trigger', { trigger: 'cron' }],
    ['late missing', { late: undefined }],
    ['a reason without a code', { reason: { at: 1 } }],
  ])('drops a run with %s; the other entries survive', (_name, patch) => {
    const bad = { ...runFixture({ id: 'bad' }), ...patch };
    const read = readFile({ v: 1, automations: [good], runs: [runFixture(), bad], aliveAt: 5 });
    expect(read.file.runs.map((r) => r.id)).toEqual(['r-1']);
    expect(read.file.automations).toHaveLength(1);
    expect(read.file.aliveAt).toBe(5);
    expect(read.unreadable.runs).toEqual([bad]);
  });

  it('reads a value that is not an object as an empty file, kept whole', () => {
    for (const value of ['text', 3, [1, 2], { automations: 'x' }]) {
      const read = readFile(value);
      expect(read.file).toEqual({ v: 1, automations: [], runs: [], aliveAt: null });
      expect(read.unreadable.whole).toEqual(value);
    }
    expect(readFile(undefined).unreadable.whole).toBeUndefined();
  });

  it('sorts runs newest first and keeps 50 per automation', () => {
    const runs = Array.from({ length: 60 }, (_, i) => runFixture({ id: `a${i}`, createdAt: i }));
    const other = Array.from({ length: 3 }, (_, i) => runFixture({ id: `b${i}`, automationId: 'other', createdAt: 100 + i }));
    const read = readFile({ v: 1, automations: [], runs: [...runs, ...other], aliveAt: null });
    const ids = read.file.runs.map((r) => r.id);
    expect(ids.slice(0, 4)).toEqual(['b2', 'b1', 'b0', 'a59']);
    expect(ids.filter((id) => id.startsWith('a'))).toHaveLength(50);
    expect(ids.at(-1)).toBe('a10');
  });
});

describe('the automation store', () => {
  let orvanta: FakeOrvanta;
  let store: AutomationsStore;
  const saved = () => orvanta.file(STORE_FILE)?.u1 as { automations: unknown[]; runs: unknown[]; aliveAt: unknown } | undefined;

  beforeEach(() => {
    orvanta = freshPage();
    store = new AutomationsStore();
  });

  it('refuses changes before it is loaded', async () => {
    await expect(store.appendRun('u1', runFixture())).rejects.toThrow('Automations are not loaded for this account yet.');
  });

  it('keeps unreadable entries as they are through every write and counts them', async () => {
    const badAutomation = { id: 'x', name: 42 };
    const badRun = { ...runFixture({ id: 'bad' }), outcome: 'exploded' };
    orvanta.seed(STORE_FILE, { u1: { v: 1, automations: [automationFixture(), badAutomation], runs: [runFixture(), badRun], aliveAt: null }, u2: { v: 1 } });
    await store.load('u1');
    expect(store.state('u1')).toMatchObject({ status: 'ready', unreadable: 2 });

    await store.appendRun('u1', runFixture({ id: 'r-2', createdAt: 2_000 }));
    await store.pause('u1', automationFixture().id);
    expect(saved()!.automations).toEqual([expect.objectContaining({ paused: true }), badAutomation]);
    expect(saved()!.runs).toEqual([expect.objectContaining({ id: 'r-2' }), expect.objectContaining({ id: 'r-1' }), badRun]);
    // The other account's entry is untouched.
    expect(orvanta.file(STORE_FILE)?.u2).toEqual({ v: 1 });
  });

  it('keeps a value that is not a file beside the entry before writing over it', async () => {
    orvanta.seed(STORE_FILE, { u1: 'garbage', 'u1.unreadable': [7] });
    await store.load('u1');
    expect(store.state('u1').unreadable).toBe(1);
    await store.setAlive('u1', 7);
    await store.setAlive('u1', 8);
    expect(orvanta.file(STORE_FILE)).toMatchObject({ u1: { v: 1, aliveAt: 8 }, 'u1.unreadable': [7, 'garbage'] });
    expect(store.state('u1')).toMatchObject({ unreadable: 1, writeError: null });
  });

  it('tells a failed write of runs and keeps the change in memory; a later write clears it', async () => {
    await store.load('u1');
    await store.create('u1', { project: { id: 'p1', name: 'Acme' }, name: ' Scan ', prompt: ' Go ', agent: automationFixture().agent, sessionMode: 'new', schedule: { kind: 'hourly', minute: 5 }, graceMinutes: 60 });
    orvanta.failing.set('plugin:store|save', { code: 'io', message: 'The disk is full.' });
    await store.appendRun('u1', runFixture({ id: 'r-9' }));
    expect(store.state('u1').writeError).toBe('Couldn’t save automation runs on this computer: The disk is full.');
    expect(store.state('u1').file.runs.map((r) => r.id)).toEqual(['r-9']);
    orvanta.failing.clear();
    await store.setAlive('u1', 9);
    expect(store.state('u1').writeError).toBeNull();
    expect(saved()!.runs).toHaveLength(1);
  });

  it('keeps nothing of a change the person made when its write fails', async () => {
    await store.load('u1');
    orvanta.failing.set('plugin:store|save', { code: 'io', message: 'The disk is full.' });
    const input = { project: { id: 'p1', name: 'Acme' }, name: 'Scan', prompt: 'Go', agent: automationFixture().agent, sessionMode: 'new' as const, schedule: { kind: 'hourly' as const, minute: 5 }, graceMinutes: 60 };
    await expect(store.create('u1', input)).rejects.toEqual({ code: 'io', message: 'The disk is full.' });
    expect(store.state('u1').file.automations).toEqual([]);
    expect(store.state('u1').writeError).toBeNull();
  });

  it('creates, updates, pauses, resumes and removes by the rules', async () => {
    vi.useFakeTimers({ now: 10_000, toFake: ['Date'] });
    try {
      orvanta.seed(STORE_FILE, { u1: { v: 1, automations: [], runs: [], aliveAt: null } });
      await store.load('u1');
      const made = await store.create('u1', { project: { id: 'p1', name: 'Acme' }, name: '  Scan  ', prompt: ' Go\n', agent: automationFixture().agent, sessionMode: 'reuse', schedule: { kind: 'hourly', minute: 5 }, graceMinutes: 60 });
      expect(made).toMatchObject({ name: 'Scan', prompt: 'Go', paused: false, reuseSessionId: null, lastSlotAt: 10_000, createdAt: 10_000 });
      expect(made.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7/);
      await store.schedulerUpdate('u1', made.id, { reuseSessionId: 's1', lastSlotAt: 5_000 });

      vi.setSystemTime(20_000);
      // Same schedule and mode: neither the slot nor the session changes.
      let next = await store.update('u1', made.id, { name: ' Renamed ', schedule: { kind: 'hourly', minute: 5 }, sessionMode: 'reuse' });
      expect(next).toMatchObject({ name: 'Renamed', lastSlotAt: 5_000, reuseSessionId: 's1', updatedAt: 20_000 });
      next = await store.update('u1', made.id, { schedule: { kind: 'hourly', minute: 10 } });
      expect(next.lastSlotAt).toBe(20_000);
      next = await store.update('u1', made.id, { sessionMode: 'new' });
      expect(next.reuseSessionId).toBeNull();

      await store.pause('u1', made.id);
      vi.setSystemTime(900_000);
      next = await store.resume('u1', made.id);
      expect(next).toMatchObject({ paused: false, lastSlotAt: 900_000 });

      await store.appendRun('u1', runFixture({ automationId: made.id }));
      await store.appendRun('u1', runFixture({ id: 'other', automationId: 'someone-else' }));
      await store.remove('u1', made.id);
      expect(saved()).toMatchObject({ automations: [], runs: [expect.objectContaining({ id: 'other' })] });
      await expect(store.pause('u1', made.id)).rejects.toThrow('This automation is no longer on this computer.');
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps 50 runs per automation as runs are added', async () => {
    await store.load('u1');
    for (let i = 0; i < 52; i++) await store.appendRun('u1', runFixture({ id: `r${i}`, createdAt: i }));
    const runs = saved()!.runs as AutomationRun[];
    expect(runs).toHaveLength(50);
    expect(runs[0]!.id).toBe('r51');
    expect(runs.at(-1)!.id).toBe('r2');
  });

  it('reads and writes local storage in a plain browser', async () => {
    orvanta.desktop = false;
    window.localStorage.setItem('orvanta.automations.u1', JSON.stringify({ v: 1, automations: [automationFixture()], runs: [], aliveAt: 3 }));
    await store.load('u1');
    expect(store.state('u1').file.automations).toHaveLength(1);
    await store.pause('u1', automationFixture().id);
    expect(JSON.parse(window.localStorage.getItem('orvanta.automations.u1')!)).toMatchObject({ aliveAt: 3, automations: [{ paused: true }] });
  });

  it('says so when the file can’t be read, and reads again when forced', async () => {
    orvanta.failing.set('plugin:store|load', 'no store');
    await store.load('u1');
    expect(store.state('u1').status).toBe('error');
    orvanta.failing.clear();
    await store.load('u1', true);
    expect(store.state('u1').status).toBe('ready');
  });
});

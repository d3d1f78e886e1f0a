import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import type { FakeOrvanta } from '../test/fakeOrvanta';
import { freshPage } from '../test/reset';
import {
  accountReply,
  desktopOnlyInvoke,
  onVisibilityAccount,
  onVisibilityAsking,
  onVisibilityChanged,
  staleChanges,
  visibilityCommands,
  visibilityErrorCode,
} from './bridge';

let orvanta: FakeOrvanta;

beforeEach(() => {
  orvanta = freshPage();
});

// Each wrapper with its arguments, and what orvanta must receive.
const COMMANDS: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ['configGet', () => visibilityCommands.configGet('p1'), 'visibility_config_get', { projectId: 'p1' }],
  [
    'configSet',
    () => visibilityCommands.configSet('p1', null, '/site'),
    'visibility_config_set',
    { projectId: 'p1', automationId: null, siteFolder: '/site' },
  ],
  ['folderInspect', () => visibilityCommands.folderInspect('/site'), 'visibility_folder_inspect', { path: '/site' }],
  ['state', () => visibilityCommands.state('p1'), 'visibility_state', { projectId: 'p1' }],
  ['change', () => visibilityCommands.change('p1', 's1', 'c1'), 'visibility_change', { projectId: 'p1', snapshotId: 's1', changeId: 'c1' }],
  [
    'apply',
    () => visibilityCommands.apply('p1', 's1', [{ changeId: 'c1', decision: 'accept', sha256: 'ab' }], 'd1'),
    'visibility_apply',
    { projectId: 'p1', snapshotId: 's1', decisions: [{ changeId: 'c1', decision: 'accept', sha256: 'ab' }], digest: 'd1' },
  ],
  ['undo', () => visibilityCommands.undo('p1', 's1', 'c1'), 'visibility_undo', { projectId: 'p1', snapshotId: 's1', changeId: 'c1' }],
  ['dismiss', () => visibilityCommands.dismiss('p1', 'k1'), 'visibility_dismiss', { projectId: 'p1', key: 'k1' }],
  [
    'pruneDeclined',
    () => visibilityCommands.pruneDeclined('p1', ['seo.robots']),
    'visibility_prune_declined',
    { projectId: 'p1', passing: ['seo.robots'] },
  ],
  ['assistants', () => visibilityCommands.assistants(), 'visibility_assistants', {}],
  [
    'draft',
    () => visibilityCommands.draft('p1', { name: 'Acme' }, 'claude'),
    'visibility_draft',
    { projectId: 'p1', brand: { name: 'Acme' }, assistantId: 'claude' },
  ],
  [
    'answersSet',
    () => visibilityCommands.answersSet('p1', 'a1', ['chatgpt']),
    'visibility_answers_set',
    { projectId: 'p1', answersAutomationId: 'a1', assistants: ['chatgpt'] },
  ],
  ['asking', () => visibilityCommands.asking('p1'), 'visibility_asking', { projectId: 'p1' }],
  ['askBounds', () => visibilityCommands.askBounds('p1'), 'visibility_ask_bounds', { projectId: 'p1' }],
];

describe('the commands', () => {
  it('has a wrapper for every visibility command', () => {
    expect(COMMANDS.map(([name]) => name).sort()).toEqual(Object.keys(visibilityCommands).sort());
  });

  it.each(COMMANDS)('%s calls its command with its arguments and answers its result', async (_, call, cmd, args) => {
    orvanta.handlers.set(cmd, () => ({ answered: cmd }));
    await expect(call()).resolves.toEqual({ answered: cmd });
    expect(orvanta.calls).toEqual([{ cmd, args }]);
  });

  it.each(COMMANDS)('%s refuses at once in a plain browser', async (_, call) => {
    orvanta.desktop = false;
    await expect(call()).rejects.toEqual({ code: 'desktop_only', message: 'Only the desktop app can do this.' });
    expect(orvanta.calls).toEqual([]);
  });

  it('passes a command’s error value on as orvanta sent it', async () => {
    const failure = { code: 'stale', message: 'No longer fits.', details: { changes: [] } };
    orvanta.failing.set('visibility_apply', failure);
    await expect(visibilityCommands.apply('p1', 's1', [], 'd')).rejects.toBe(failure);
  });

  it('sends the reply to an account request, and only with the desktop behind the page', async () => {
    orvanta.handlers.set('visibility_account_reply', () => null);
    await accountReply({ reqId: 'r'.repeat(32), status: 0, body: null });
    expect(orvanta.calls).toEqual([{ cmd: 'visibility_account_reply', args: { reqId: 'r'.repeat(32), status: 0, body: null } }]);
    orvanta.desktop = false;
    await expect(desktopOnlyInvoke('visibility_account_reply')).rejects.toMatchObject({ code: 'desktop_only' });
  });
});

describe('reading an error', () => {
  const stale = { id: 'c1', file: 'index.html', reason: 'changed', message: 'The file changed.' };
  it.each([
    ['a visibility error', { code: 'stale', message: 'x', details: { changes: [stale] } }, 'stale', [stale]],
    ['an error that isn’t stale', { code: 'changed', message: 'x', details: { changes: [stale] } }, 'changed', []],
    ['stale without details', { code: 'stale', message: 'x' }, 'stale', []],
    ['stale with a text for changes', { code: 'stale', details: { changes: 'all' } }, 'stale', []],
    ['stale with odd entries', { code: 'stale', details: { changes: [null, 'c1', { id: 7, file: 'a' }] } }, 'stale', [{ file: 'a' }]],
    ['a number for the code', { code: 404 }, undefined, []],
    ['a text rejection', 'orvanta went away', undefined, []],
    ['an Error', new Error('gone'), undefined, []],
    ['nothing', undefined, undefined, []],
  ])('%s', (_, error, code, changes) => {
    expect(visibilityErrorCode(error)).toBe(code);
    expect(staleChanges(error)).toEqual(changes.map((c) => expect.objectContaining(c)));
  });
});

/** Lets the fake's subscription round trip finish. */
async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
}

describe('the events', () => {
  it('hands over each event’s useful part until unsubscribed', async () => {
    const asks: unknown[] = [];
    const changed: string[] = [];
    const account: unknown[] = [];
    const stops = [
      onVisibilityAsking((r) => asks.push(r.askId)),
      onVisibilityChanged((id) => changed.push(id)),
      onVisibilityAccount((r) => account.push(r)),
    ];
    await settle();
    orvanta.emit('visibility://asking', { askId: 'k1', projectId: 'p1', state: 'running', assistants: [] });
    orvanta.emit('visibility://asking', 'not a record');
    orvanta.emit('visibility://changed', { projectId: 'p1' });
    orvanta.emit('visibility://changed', { projectId: 7 });
    orvanta.emit('visibility://account', { reqId: 'x' });
    for (const stop of stops) stop();
    await settle();
    orvanta.emit('visibility://asking', { askId: 'k2', projectId: 'p1' });
    orvanta.emit('visibility://changed', { projectId: 'p2' });
    expect([asks, changed, account]).toEqual([['k1'], ['p1'], [{ reqId: 'x' }]]);
    expect(['visibility://asking', 'visibility://changed', 'visibility://account'].map((e) => orvanta.listening(e))).toEqual([0, 0, 0]);
  });

  it('ends a subscription that was given up before it was set up', async () => {
    const changed: string[] = [];
    const stop = onVisibilityChanged((id) => changed.push(id));
    stop();
    await settle();
    orvanta.emit('visibility://changed', { projectId: 'p1' });
    expect(changed).toEqual([]);
    expect(orvanta.listening('visibility://changed')).toBe(0);
  });

  it('subscribes to nothing in a plain browser', async () => {
    orvanta.desktop = false;
    const stop = onVisibilityChanged(() => undefined);
    await settle();
    expect(orvanta.listening('visibility://changed')).toBe(0);
    expect(orvanta.calls).toEqual([]);
    stop();
  });

  it('survives a subscription that fails', async () => {
    orvanta.failing.set('listen:visibility://asking', new Error('no events'));
    const stop = onVisibilityAsking(() => undefined);
    await settle();
    expect(() => stop()).not.toThrow();
  });
});

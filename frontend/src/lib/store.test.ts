import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import type { FakeOrvanta } from '../test/fakeOrvanta';
import { freshPage } from '../test/reset';
import { openStore, readStore, readStores } from './store';

let orvanta: FakeOrvanta;

beforeEach(() => {
  orvanta = freshPage();
});

const storeCalls = () => orvanta.calls.filter((c) => c.cmd.startsWith('plugin:store|')).map((c) => c.cmd.slice(13));

describe('reading a whole store file', () => {
  it('opens and reads an unopened file in one call, shared by reads asked meanwhile, and keeps the store open', async () => {
    orvanta.seed('settings.json', { language: 'vi', appearance: 'dark' });
    const [first, second] = await Promise.all([readStore('settings.json'), readStore('settings.json')]);
    expect(first).toBe(second);
    expect(Object.fromEntries(first)).toEqual({ language: 'vi', appearance: 'dark' });
    expect(storeCalls()).toEqual(['load_entries']);

    // Writes go to the store that call opened; a later read sees them.
    const store = await openStore('settings.json');
    await store.set('language', 'en');
    const later = await readStore('settings.json');
    expect(later.get('language')).toBe('en');
    expect(storeCalls()).toEqual(['load_entries', 'set', 'entries']);
  });

  it('fails as opening fails, and the next read tries again', async () => {
    orvanta.seed('session.json', { session: null });
    orvanta.failing.set('plugin:store|load', 'The store file session.json isn’t valid JSON');
    await expect(readStore('session.json')).rejects.toBe('The store file session.json isn’t valid JSON');
    orvanta.failing.delete('plugin:store|load');
    await expect(readStore('session.json')).resolves.toEqual(new Map([['session', null]]));
    expect(storeCalls()).toEqual(['load_entries', 'load_entries']);
  });
});

describe('reading several files in one call', () => {
  it('sends one call for the files, shared by their reads, each file answering on its own', async () => {
    orvanta.seed('settings.json', { language: 'vi' });
    orvanta.seed('session.json', { session: null });
    orvanta.failing.set('plugin:store|load ui-state.json', 'The store file ui-state.json isn’t valid JSON');
    readStores(['settings.json', 'ui-state.json', 'session.json', 'settings.json']);
    const [settings, uiState, session] = await Promise.allSettled([
      readStore('settings.json'),
      readStore('ui-state.json'),
      readStore('session.json'),
    ]);
    expect(storeCalls()).toEqual(['load_all']);
    expect(orvanta.callsOf('plugin:store|load_all')[0]?.args).toEqual({ paths: ['settings.json', 'ui-state.json', 'session.json'] });
    expect(settings).toEqual({ status: 'fulfilled', value: new Map([['language', 'vi']]) });
    expect(uiState).toEqual({ status: 'rejected', reason: 'The store file ui-state.json isn’t valid JSON' });
    expect(session).toEqual({ status: 'fulfilled', value: new Map([['session', null]]) });

    // The files read stay open; the one that failed is tried again at its next read.
    orvanta.failing.delete('plugin:store|load ui-state.json');
    await (await openStore('settings.json')).set('language', 'en');
    await expect(readStore('ui-state.json')).resolves.toEqual(new Map());
    expect(storeCalls()).toEqual(['load_all', 'set', 'load_entries']);
  });

  it('reads files already open or out on their own, and a single file as one read', async () => {
    await readStore('settings.json');
    const out = readStore('session.json');
    readStores(['settings.json', 'session.json', 'ui-state.json']);
    await Promise.all([out, readStore('ui-state.json')]);
    expect(storeCalls()).toEqual(['load_entries', 'load_entries', 'load_entries']);
  });

  it('fails every read when the call itself fails', async () => {
    orvanta.failing.set('plugin:store|load_all', 'orvanta could not be reached');
    readStores(['settings.json', 'session.json']);
    const reads = await Promise.allSettled([readStore('settings.json'), readStore('session.json')]);
    expect(reads).toEqual([
      { status: 'rejected', reason: 'orvanta could not be reached' },
      { status: 'rejected', reason: 'orvanta could not be reached' },
    ]);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import type { FakeOrvanta } from '../test/fakeOrvanta';
import { freshPage } from '../test/reset';
import { openStore, readStore } from './store';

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

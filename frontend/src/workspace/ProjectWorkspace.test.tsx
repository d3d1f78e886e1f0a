import { act, render } from '@testing-library/react';
import { useEffect } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import type { FakeOrvanta } from '../test/fakeOrvanta';
import { deferred, FakeService, json } from '../test/fakeService';
import { freshPage, sessionFor } from '../test/reset';
import { ProjectWorkspace, useProjectWorkspace, type ProjectWorkspaceValue } from './ProjectWorkspace';
import type { ProjectDraft, ProjectRecord } from './projectErrors';

let orvanta: FakeOrvanta;
let service: FakeService;

beforeEach(() => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  service = new FakeService().install();
});

function mount(paused = false, onSessionExpired = vi.fn()) {
  const box: { value: ProjectWorkspaceValue | null } = { value: null };
  function Probe() {
    const value = useProjectWorkspace();
    useEffect(() => {
      box.value = value;
    });
    box.value = value;
    return null;
  }
  const tree = (p: boolean) => (
    <ProjectWorkspace session={sessionFor('u1')} paused={p} onSessionExpired={onSessionExpired}>
      <Probe />
    </ProjectWorkspace>
  );
  const view = render(tree(paused));
  return {
    get ws() {
      return box.value!;
    },
    pause: (p: boolean) => view.rerender(tree(p)),
    unmount: () => view.unmount(),
    onSessionExpired,
  };
}

const record = (id: string, version: number): ProjectRecord => ({
  id,
  name: `P${version}`,
  description: '',
  audience: '',
  voice: '',
  website: '',
  archived: false,
  version,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
});

describe('ProjectWorkspace', () => {
  it('outside the provider, the hook throws', () => {
    function Lonely() {
      useProjectWorkspace();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Lonely />)).toThrow('Project workspace context is missing');
  });

  it('requests run under the account and resolve with the answer', async () => {
    service.on('GET', '/projects/p1', () => json(200, record('p1', 1)));
    const m = mount();
    await expect(m.ws.request('/projects/p1')).resolves.toEqual(record('p1', 1));
    expect(service.calls[0]!.headers.get('Authorization')).toBe('Bearer access-u1');
  });

  it('a request started before a pause that answers after the resume gives "Context changed"', async () => {
    const answer = deferred<Response>();
    service.on('GET', '/projects/p1', () => answer.promise);
    const m = mount();
    const pending = m.ws.request('/projects/p1').catch((e: unknown) => e);
    await vi.waitFor(() => expect(service.calls).toHaveLength(1));
    act(() => m.pause(true));
    act(() => m.pause(false));
    answer.resolve(json(200, record('p1', 1)));
    expect(await pending).toMatchObject({ name: 'AbortError', message: 'Context changed' });
  });

  it('a request made while paused never reaches the network', async () => {
    const m = mount(true);
    await expect(m.ws.request('/projects')).rejects.toMatchObject({ name: 'AbortError', message: 'Sign-in required' });
    expect(service.calls).toHaveLength(0);
  });

  it('a 401 reports the ended session once and still reaches the caller', async () => {
    service.on('GET', '/projects', () => json(401, {}));
    service.on('POST', '/auth/native/refresh', () => json(401, { error: 'invalid_refresh_token' }));
    const m = mount();
    await expect(m.ws.request('/projects')).rejects.toMatchObject({ status: 401 });
    expect(m.onSessionExpired).toHaveBeenCalledOnce();
  });

  it('the caller’s own abort ends the request', async () => {
    service.on('GET', '/projects', (call) => new Promise((_, reject) => call.signal?.addEventListener('abort', () => reject(call.signal?.reason))));
    const m = mount();
    const controller = new AbortController();
    const pending = m.ws.request('/projects', { signal: controller.signal }).catch((e: unknown) => e);
    await vi.waitFor(() => expect(service.calls).toHaveLength(1));
    controller.abort();
    expect(await pending).toMatchObject({ name: 'AbortError', message: 'Context changed' });
  });

  it('remember keeps the newest version and nothing of a removed project', () => {
    const m = mount();
    act(() => m.ws.remember(record('p1', 3)));
    act(() => m.ws.remember(record('p1', 2)));
    expect(m.ws.records.get('p1')?.version).toBe(3);
    act(() => m.ws.remember(record('p1', 4)));
    expect(m.ws.records.get('p1')?.version).toBe(4);
    const before = m.ws.refresh;
    act(() => m.ws.remove('p1'));
    act(() => m.ws.remove('p1'));
    expect(m.ws.refresh).toBe(before + 1);
    act(() => m.ws.remember(record('p1', 9)));
    expect(m.ws.records.has('p1')).toBe(false);
  });

  it('pausing while a draft is saving keeps its fields and clears its busy state', () => {
    const m = mount();
    const draft: ProjectDraft = {
      key: 'k',
      name: 'Acme',
      description: 'd',
      audience: '',
      voice: '',
      website: '',
      version: 0,
      error: '',
      fields: {},
      unavailable: false,
      busy: true,
      saveAttempt: { at: 1 },
    };
    act(() => m.ws.setDraft(draft));
    expect(m.ws.draftRef.current).toBe(draft);
    act(() => m.pause(true));
    expect(m.ws.draft).toMatchObject({ name: 'Acme', description: 'd', busy: false, saveAttempt: undefined });
    expect(m.ws.draftRef.current).toBe(m.ws.draft);
    act(() => m.ws.setDraft((latest) => (latest === null ? null : { ...latest, name: 'Acme 2' })));
    expect(m.ws.draftRef.current?.name).toBe('Acme 2');
  });
});

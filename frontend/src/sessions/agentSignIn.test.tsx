import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { API_ORIGIN } from '../lib/config';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { deferred, FakeService, json } from '../test/fakeService';
import { freshPage, sessionFor } from '../test/reset';
import { resetAgentSignInForTests, signInSessionAgents, useSessionAgentSignIn } from './agentSignIn';
import { resetSessionsClientForTests, type AgentCredentials } from './client';

let orvanta: FakeOrvanta;
let service: FakeService;

const ANSWER = {
  accessToken: 'cli-access',
  refreshToken: 'cli-refresh',
  expiresIn: 3600,
  user: { id: 'u1', email: 'u1@example.com' },
  session: { id: 'cli-1' },
};

function previous(id: string): AgentCredentials {
  return {
    apiUrl: API_ORIGIN,
    accessToken: 'old-access',
    refreshToken: 'old-refresh',
    accessExpiresAt: 1,
    user: { id: 'u1', email: 'u1@example.com' },
    sessionId: id,
  };
}

const UNREACHABLE =
  'Agents here aren’t signed in to orvanta: the server could not be reached. Open the session again to retry.';
const RATE_LIMITED =
  'Agents here aren’t signed in to orvanta: too many sign-ins this hour. Open the session again to retry.';
const NOT_SAVED = 'Agents here aren’t signed in to orvanta: their sign-in could not be saved on this computer.';
const answered = (status: number) =>
  `Agents here aren’t signed in to orvanta: the server answered ${status}. Open the session again to retry.`;

beforeEach(() => {
  orvanta = freshPage();
  resetSessionsClientForTests();
  resetAgentSignInForTests();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  service = new FakeService().install();
  service.on('DELETE', '/auth/sessions/cli-1', () => json(204));
  service.on('DELETE', '/auth/sessions/cli-0', () => json(204));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const removals = () => service.calls.filter((c) => c.method === 'DELETE').map((c) => c.path);

describe('signing a session’s agents in', () => {
  it.each([
    {
      name: 'a saved sign-in says nothing and ends none',
      post: () => json(201, ANSWER),
      set: () => null,
      message: null,
      revoked: [],
    },
    {
      name: 'a replaced sign-in is ended',
      post: () => json(201, ANSWER),
      set: () => previous('cli-0'),
      message: null,
      revoked: ['/auth/sessions/cli-0'],
    },
    {
      name: 'a sign-in that couldn’t be saved is ended and said',
      post: () => json(201, ANSWER),
      set: () => Promise.reject({ code: 'io', message: 'disk full' }),
      message: NOT_SAVED,
      revoked: ['/auth/sessions/cli-1'],
    },
    {
      name: 'a session closed meanwhile ends the sign-in silently',
      post: () => json(201, ANSWER),
      set: () => Promise.reject({ code: 'not_open', message: 'This session isn’t open.' }),
      message: null,
      revoked: ['/auth/sessions/cli-1'],
    },
    {
      name: 'an unreachable server',
      post: () => Promise.reject(new TypeError('Failed to fetch')),
      set: null,
      message: UNREACHABLE,
      revoked: [],
    },
    { name: 'too many sign-ins', post: () => json(429, {}), set: null, message: RATE_LIMITED, revoked: [] },
    { name: 'another error answer', post: () => json(503, {}), set: null, message: answered(503), revoked: [] },
    { name: 'an answer without tokens', post: () => json(200, { session: {} }), set: null, message: answered(200), revoked: [] },
  ])('$name', async ({ post, set, message, revoked }) => {
    service.on('POST', '/auth/cli/sessions', post);
    orvanta.handlers.set('agent_auth_set', set ?? (() => null));
    const before = Date.now();

    await expect(signInSessionAgents('s000000000001', 'u1')).resolves.toBe(message);

    const posted = service.callsTo('/auth/cli/sessions');
    expect(posted).toHaveLength(1);
    expect(posted[0]!.headers.get('Authorization')).toBe('Bearer access-u1');
    const sets = orvanta.callsOf('agent_auth_set');
    expect(sets).toHaveLength(set === null ? 0 : 1);
    if (set !== null) {
      const { sessionId, credentials } = sets[0]!.args as { sessionId: string; credentials: AgentCredentials };
      expect(sessionId).toBe('s000000000001');
      expect(credentials).toEqual({
        apiUrl: API_ORIGIN,
        accessToken: 'cli-access',
        refreshToken: 'cli-refresh',
        accessExpiresAt: expect.any(Number),
        user: { id: 'u1', email: 'u1@example.com' },
        sessionId: 'cli-1',
      });
      expect(credentials.accessExpiresAt - before).toBeGreaterThanOrEqual(3600_000);
      expect(credentials.accessExpiresAt - Date.now()).toBeLessThanOrEqual(3600_000);
    }
    await waitFor(() => expect(removals()).toEqual(revoked));
  });

  it('a replacement with the same sign-in ends nothing', async () => {
    service.on('POST', '/auth/cli/sessions', () => json(201, ANSWER));
    orvanta.handlers.set('agent_auth_set', () => previous('cli-1'));
    await expect(signInSessionAgents('s000000000001', 'u1')).resolves.toBeNull();
    // A replacement of another sign-in ends that one; an ending of the first would come before it.
    orvanta.handlers.set('agent_auth_set', () => previous('cli-0'));
    await expect(signInSessionAgents('s000000000001', 'u1')).resolves.toBeNull();
    await waitFor(() => expect(removals()).toHaveLength(1));
    expect(removals()).toEqual(['/auth/sessions/cli-0']);
  });

  it('calls for one session while its sign-in runs share it; another session gets its own', async () => {
    const held = deferred<null>();
    service.on('POST', '/auth/cli/sessions', () => held.promise.then(() => json(201, ANSWER)));
    orvanta.handlers.set('agent_auth_set', () => null);
    const a = signInSessionAgents('s000000000001', 'u1');
    const b = signInSessionAgents('s000000000001', 'u1');
    const other = signInSessionAgents('s000000000002', 'u1');
    await waitFor(() => expect(service.callsTo('/auth/cli/sessions')).toHaveLength(2));
    held.resolve(null);
    await Promise.all([a, b, other]);
    expect(orvanta.callsOf('agent_auth_set').map((c) => c.args.sessionId)).toEqual(['s000000000001', 's000000000002']);

    // Once it is done, the next call signs in afresh.
    service.on('POST', '/auth/cli/sessions', () => json(201, ANSWER));
    await signInSessionAgents('s000000000001', 'u1');
    expect(service.callsTo('/auth/cli/sessions')).toHaveLength(3);
  });
});

describe('the workspace’s sign-in message', () => {
  function Shown({ id, agentAuth }: { id: string; agentAuth: boolean }) {
    const message = useSessionAgentSignIn({ id, agentAuth }, 'u1');
    return <p data-testid="message">{message ?? ''}</p>;
  }

  it('shows a failure for 8 seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    service.on('POST', '/auth/cli/sessions', () => json(429, {}));
    render(<Shown id="s000000000001" agentAuth={false} />);
    await waitFor(() => expect(screen.getByTestId('message').textContent).toBe(RATE_LIMITED));
    await act(() => vi.advanceTimersByTimeAsync(7500));
    expect(screen.getByTestId('message').textContent).toBe(RATE_LIMITED);
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(screen.getByTestId('message').textContent).toBe('');
  });

  it('asks for no sign-in when the agents have one; again when the session changes', async () => {
    service.on('POST', '/auth/cli/sessions', () => json(201, ANSWER));
    orvanta.handlers.set('agent_auth_set', () => null);
    const view = render(<Shown id="s000000000001" agentAuth />);

    view.rerender(<Shown id="s000000000002" agentAuth={false} />);
    await waitFor(() => expect(orvanta.callsOf('agent_auth_set')).toHaveLength(1));
    expect(orvanta.callsOf('agent_auth_set')[0]!.args.sessionId).toBe('s000000000002');
    expect(service.callsTo('/auth/cli/sessions')).toHaveLength(1);
    expect(screen.getByTestId('message').textContent).toBe('');
  });

  it('a message of another session isn’t shown for this one', async () => {
    const held = deferred<Response>();
    service.on('POST', '/auth/cli/sessions', () => held.promise);
    const view = render(<Shown id="s000000000001" agentAuth={false} />);
    await waitFor(() => expect(service.callsTo('/auth/cli/sessions')).toHaveLength(1));
    view.rerender(<Shown id="s000000000002" agentAuth />);
    held.resolve(json(500, {}));
    // The same sign-in, still under way: once it has answered, the view has had the answer too.
    await act(() => signInSessionAgents('s000000000001', 'u1'));
    expect(screen.getByTestId('message').textContent).toBe('');
  });
});

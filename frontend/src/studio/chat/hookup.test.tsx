import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { resetProvidersForTests } from '../../providers/client';
import { resetSessionsClientForTests } from '../../sessions/client';
import { resetDetectionForTests } from '../../sessions/detection';
import { loadUiState } from '../../state/uiState';
import { fakeAgent, FakeChat, FakeProviders, FakeSession, fakeSnapshot, type FakeOrvanta } from '../../test/fakeOrvanta';
import { freshPage } from '../../test/reset';
import { SessionWorkspace } from '../workspace/SessionWorkspace';

let orvanta: FakeOrvanta;
let chat: FakeChat;
let backend: FakeSession;
const SID = 's00000000001';

beforeEach(async () => {
  orvanta = freshPage();
  resetSessionsClientForTests();
  resetDetectionForTests();
  resetProvidersForTests();
  await loadUiState();
  vi.stubGlobal('matchMedia', (media: string) => ({ matches: false, media, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }));
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  new FakeProviders(orvanta);
  backend = new FakeSession(orvanta);
  backend.choices = [{ id: 'c1', label: 'Anthropic', signIns: [] }];
  orvanta.handlers.set('providers_agent_choices', () => ({
    choices: [{ id: 'c1', recordId: 'anthropic', provider: 'anthropic', label: 'Anthropic', auth: 'key', unofficial: false, defaultModel: 'm', models: [{ id: 'm', name: 'Model M', thinkingLevels: [] }] }],
    signIns: [],
  }));
  chat = new FakeChat(orvanta, SID);
});

function Lingui({ children }: { children: ReactNode }) {
  return <I18nProvider i18n={i18n}>{children}</I18nProvider>;
}

describe('the orvanta agent’s tab in the workspace', () => {
  it('shows its chat, applies what arrived while attaching, and keeps it while another tab is shown', async () => {
    let t = 1_700_000_000_000;
    const entry = (id: string, text: string) => ({ id, kind: 'pi.user', model: [{ role: 'user', content: text, timestamp: (t += 1000) }] });
    chat.seq = 3;
    chat.snapshot = { entries: [entry('u1', 'in the snapshot')] };
    // Payloads sent while the attach runs: seq 3 is in the snapshot already, seq 4 is not.
    const attach = orvanta.handlers.get('agent_chat_attach')!;
    orvanta.handlers.set('agent_chat_attach', (a) => {
      chat.emit('o1', 'events', { seq: 3, events: [{ type: 'entry_appended', entry: entry('u0', 'already in it') }] });
      chat.emit('o1', 'events', { seq: 4, events: [{ type: 'entry_appended', entry: entry('u2', 'after the snapshot') }] });
      return attach(a);
    });
    const snapshot = fakeSnapshot({
      agents: [
        fakeAgent({ id: 'o1', kind: 'orvanta', name: 'orvanta agent', mono: 'OV', running: true, status: 'idle' }),
        fakeAgent({ id: 't1', kind: 'terminal', name: 'Terminal', mono: '>_', running: true, status: 'shell' }),
      ],
    });
    backend.snapshot = structuredClone(snapshot);
    render(<SessionWorkspace session={snapshot} project={{ id: 'p1', name: 'Acme' }} userId="u1" onBack={() => undefined} />, { wrapper: Lingui });
    await screen.findByText('after the snapshot');
    expect(screen.getByText('in the snapshot')).toBeInTheDocument();
    expect(screen.queryByText('already in it')).not.toBeInTheDocument();
    await userEvent.type(screen.getByRole('textbox', { name: 'Message orvanta agent' }), 'kept');
    await userEvent.click(screen.getByRole('tab', { name: /Terminal/ }));
    await waitFor(() => expect(screen.getByTestId('chat-tab').parentElement).toHaveClass('hidden'));
    await userEvent.click(screen.getByRole('tab', { name: /orvanta agent/ }));
    expect(screen.getByRole('textbox', { name: 'Message orvanta agent' })).toHaveValue('kept');
    expect(orvanta.callsOf('agent_chat_attach')).toHaveLength(1);
  });
});

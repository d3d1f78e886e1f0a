import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { AppRoot } from '../App';
import { activateLanguage } from '../i18n';
import { COOLDOWN_MS, ProjectPanels, useProjectPanels } from '../panels/ProjectPanels';
import { StackSheet } from '../panels/StackSheet';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { loadUiState } from '../state/uiState';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { freshPage, readScriptsAhead, sessionFor } from '../test/reset';
import { useProjectOpeners } from './useProjectOpeners';

let orvanta: FakeOrvanta;
let service: FakeService;

const PROJECT = {
  id: 'p1',
  name: 'Acme Bikes',
  description: '',
  audience: '',
  voice: '',
  website: '',
  archived: false,
  version: 3,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
};

async function boot(place?: unknown) {
  orvanta.seed('session.json', { session: sessionFor('u1') });
  if (place !== undefined) orvanta.seed('ui-state.json', { 'place:u1': place });
  await loadUiState();
  render(
    <I18nProvider i18n={i18n}>
      <AppRoot />
    </I18nProvider>,
  );
}

const panel = () => document.querySelector<HTMLElement>('[data-project-panel]:not([data-closing])');
const openPanels = () => [...document.querySelectorAll<HTMLElement>('[data-project-panel]:not([data-closing])')];
const panelCount = () => document.querySelectorAll('[data-project-panel]').length;

readScriptsAhead();

// The panel stack's pauses are timed by the clock, which the tests move on instead of waiting.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
});

afterEach(() => {
  vi.useRealTimers();
});

beforeEach(() => {
  orvanta = freshPage();
  service = new FakeService().install();
  service.on('GET', '/projects', () => json(200, { items: [PROJECT], nextCursor: null }));
  service.on('GET', '/projects/p1', () => json(200, PROJECT));
});

/**
 * Waits for a panel, then lets the frame pass in which it moves the focus into itself: typing
 * before it, as a busy machine can, would lose keys to that focus.
 */
async function panelFocused() {
  await vi.waitFor(() => expect(panel()).not.toBeNull());
  await act(() => new Promise<void>((settle) => requestAnimationFrame(() => settle())));
}

describe('the project editor', () => {
  it('creates a project after the field checks pass and makes it current', async () => {
    service.on('GET', '/projects', () => json(200, { items: [], nextCursor: null }));
    service.on('POST', '/projects', (call) => json(201, { ...PROJECT, id: 'p2', version: 1, ...(call.body as object) }));
    service.on('GET', '/projects/p2', () => json(200, { ...PROJECT, id: 'p2', name: 'Nova' }));
    await boot();
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Set up your brand' }));
    await panelFocused();
    const sheet = within(panel()!);
    expect(sheet.getByRole('heading', { name: 'New project' })).toBeInTheDocument();
    await user.type(sheet.getByLabelText('Website (optional)'), 'nova.example');
    await user.click(sheet.getByRole('button', { name: 'Create project' }));
    expect(sheet.getByText('Enter a project name.')).toBeInTheDocument();
    expect(sheet.getByText('Check the highlighted fields.')).toBeInTheDocument();
    expect(service.callsTo('/projects').filter((c) => c.method === 'POST')).toHaveLength(0);
    await vi.waitFor(() => expect(sheet.getByLabelText('Project name (required)')).toHaveFocus());

    await user.type(sheet.getByLabelText('Project name (required)'), '  Nova  ');
    await user.click(sheet.getByRole('button', { name: 'Warm' }));
    expect(sheet.getByRole('button', { name: 'Warm (already added)' })).toBeDisabled();
    await user.click(sheet.getByRole('button', { name: 'Create project' }));
    await vi.waitFor(() => expect(screen.getByText('Saved “Nova”.')).toBeInTheDocument());
    const post = service.callsTo('/projects').find((c) => c.method === 'POST')!;
    expect(post.body).toEqual({ name: 'Nova', description: '', audience: '', voice: 'Warm', website: 'https://nova.example' });
    expect(await screen.findByRole('heading', { name: 'Overview' })).toBeInTheDocument();
    await vi.waitFor(() => expect(panelCount()).toBe(0));
  });

  it('a newer saved version opens the comparison; after acknowledging, the same values save against it', async () => {
    const newer = { ...PROJECT, name: 'Acme Cycles', version: 4 };
    const puts: unknown[] = [];
    service.on('PUT', '/projects/p1', (call) => {
      puts.push(call.body);
      if (puts.length === 1) return json(409, { error: 'version_conflict', message: 'The project changed.', details: { latest: newer } });
      return json(200, { ...newer, ...(call.body as object), version: 5 });
    });
    await boot({ section: 'brand', projectId: 'p1' });
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Edit' }));
    await panelFocused();
    const editor = panel()!;
    await user.type(within(editor).getByLabelText('Audience (optional)'), 'Commuters');
    await user.click(within(editor).getByRole('button', { name: 'Save project' }));
    // The comparison opens on top of the editor.
    await vi.waitFor(() => expect(screen.getByRole('heading', { name: 'Review before another save' })).toBeInTheDocument());
    expect(screen.getByText('Latest saved · version 4')).toBeInTheDocument();
    expect(screen.getByText('Your editable draft · based on version 3')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Acknowledge version 4' }));
    expect(screen.getByText('No comparison is pending.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Back to editor' }));
    await vi.waitFor(() => expect(panelCount()).toBe(1));
    act(() => void vi.advanceTimersByTime(COOLDOWN_MS)); // past the stack's pause after a close
    await user.click(within(panel()!).getByRole('button', { name: 'Save project' }));
    await vi.waitFor(() => expect(puts).toHaveLength(2));
    expect(puts[1]).toMatchObject({ name: 'Acme Bikes', audience: 'Commuters', version: 4 });
  });

  it('closing a changed editor asks first; Escape dismisses the prompt, Discard closes and drops the draft', async () => {
    await boot({ section: 'brand', projectId: 'p1' });
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Edit' }));
    await panelFocused();
    const editor = panel()!;
    await user.type(within(editor).getByLabelText('Brand voice (optional)'), 'Bold');
    await user.keyboard('{Escape}');
    expect(within(editor).getByRole('alert')).toHaveTextContent('Discard unsaved changes?');
    await vi.waitFor(() => expect(within(editor).getByRole('button', { name: 'Keep editing' })).toHaveFocus());
    await user.keyboard('{Escape}');
    expect(within(editor).queryByText('Discard unsaved changes?')).toBeNull();
    expect(panelCount()).toBe(1);
    await user.click(within(editor).getByRole('button', { name: 'Close panel' }));
    await user.click(within(editor).getByRole('button', { name: 'Discard' }));
    await vi.waitFor(() => expect(panelCount()).toBe(0));
    // The draft went with its view: editing starts from the saved profile again.
    expect(await screen.findByRole('button', { name: 'Edit' })).toBeInTheDocument();
  });

  it('an unchanged editor closes without asking and gives the focus back', async () => {
    await boot({ section: 'brand', projectId: 'p1' });
    const user = userEvent.setup();
    const edit = await screen.findByRole('button', { name: 'Edit' });
    await user.click(edit);
    await panelFocused();
    await user.click(within(panel()!).getByRole('button', { name: 'Cancel' }));
    await vi.waitFor(() => expect(panelCount()).toBe(0));
    await vi.waitFor(() => expect(edit).toHaveFocus());
  });

  it('a change of language relabels the open sheet without closing it', async () => {
    await boot({ section: 'brand', projectId: 'p1' });
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Edit' }));
    await panelFocused();
    await user.type(within(panel()!).getByLabelText('Audience (optional)'), 'Riders');
    await act(async () => {
      await activateLanguage('vi');
    });
    await vi.waitFor(() => expect(within(panel()!).getByRole('heading', { name: 'Chỉnh sửa dự án' })).toBeInTheDocument());
    expect(panelCount()).toBe(1);
    expect(within(panel()!).getByLabelText('Đối tượng khách hàng (không bắt buộc)')).toHaveValue('Riders');
  });

  it('an archived project opens no editor', async () => {
    service.on('GET', '/projects/p1', () => json(200, { ...PROJECT, archived: true }));
    service.on('GET', '/projects', () => json(200, { items: [{ ...PROJECT, archived: true }], nextCursor: null }));
    await boot({ section: 'brand', projectId: 'p1' });
    expect(await screen.findByText('This project is archived')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull();
  });
});

describe('project lifecycle', () => {
  const impact = (project: object, related: Array<{ kind: string; count: number }> = []) =>
    json(200, { project, related, blockers: [], publicationImpact: { activeJobs: 0, historyJobs: 0, publicationRequests: 0 } });

  it('deletes only with the exact saved name', async () => {
    service.on('GET', '/projects/p1/impact', () => impact(PROJECT));
    service.on('DELETE', '/projects/p1', () => json(204));
    await boot({ section: 'brand', projectId: 'p1' });
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Delete project' }));
    await panelFocused();
    const sheet = within(panel()!);
    expect(await sheet.findByText('No content, assets, channels or publishing jobs depend on this project.')).toBeInTheDocument();
    const field = sheet.getByLabelText('Type the project name to confirm: Acme Bikes');
    await user.type(field, 'acme bikes');
    await user.click(sheet.getByRole('button', { name: 'Delete project' }));
    expect(sheet.getByText('Type the exact saved project name to confirm permanent deletion.')).toBeInTheDocument();
    expect(service.callsTo('/projects/p1').filter((c) => c.method === 'DELETE')).toHaveLength(0);
    await user.clear(field);
    await user.type(field, 'Acme Bikes');
    await user.click(sheet.getByRole('button', { name: 'Delete project' }));
    await vi.waitFor(() => expect(screen.getByText('Deleted “Acme Bikes”. Posts already published are not affected.')).toBeInTheDocument());
    expect(service.callsTo('/projects/p1').find((c) => c.method === 'DELETE')?.body).toEqual({ version: 3, name: 'Acme Bikes' });
  });

  it('refuses to delete while content exists', async () => {
    service.on('GET', '/projects/p1/impact', () => impact(PROJECT, [{ kind: 'content', count: 2 }]));
    await boot({ section: 'brand', projectId: 'p1' });
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Delete project' }));
    await panelFocused();
    const sheet = within(panel()!);
    expect(await sheet.findByText('This project has 2 content items.')).toBeInTheDocument();
    await user.type(sheet.getByLabelText(/Type the project name/), 'Acme Bikes');
    await user.click(sheet.getByRole('button', { name: 'Delete project' }));
    expect(sheet.getByText('Related records or work block this action. Nothing was deleted or cancelled.')).toBeInTheDocument();
    expect(service.calls.filter((c) => c.method === 'DELETE')).toHaveLength(0);
  });

  it('archiving a project that is already archived is refused', async () => {
    service.on('GET', '/projects/p1/impact', () => impact({ ...PROJECT, archived: true, version: 4 }));
    await boot({ section: 'brand', projectId: 'p1' });
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Archive project' }));
    await panelFocused();
    const sheet = within(panel()!);
    expect(
      await sheet.findByText('The latest project is already archived. Close this panel and inspect the latest project.'),
    ).toBeInTheDocument();
    await user.click(sheet.getByRole('button', { name: 'Archive project' }));
    expect(service.calls.filter((c) => c.path.endsWith('/archive'))).toHaveLength(0);
  });

  it('archives with the version of the checked impact', async () => {
    service.on('GET', '/projects/p1/impact', () => impact(PROJECT));
    service.on('POST', '/projects/p1/archive', () => json(200, { ...PROJECT, archived: true, version: 4 }));
    await boot({ section: 'brand', projectId: 'p1' });
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Archive project' }));
    await panelFocused();
    const sheet = within(panel()!);
    await sheet.findByText('No content, assets, channels or publishing jobs depend on this project.');
    await user.click(sheet.getByRole('button', { name: 'Archive project' }));
    await vi.waitFor(() => expect(screen.getByText('Archived “Acme Bikes”.')).toBeInTheDocument());
    expect(service.callsTo('/projects/p1/archive')[0]?.body).toEqual({ version: 3 });
  });

  it('a finished action also closes the sheet it was opened from', async () => {
    service.on('GET', '/projects/p1/impact', () => impact(PROJECT));
    service.on('POST', '/projects/p1/archive', () => json(200, { ...PROJECT, archived: true, version: 4 }));
    function Opener() {
      const { openPanel } = useProjectPanels();
      const { openLifecycle } = useProjectOpeners();
      const parent = () =>
        openPanel(
          () => 'Project details',
          (id) => (
            <button type="button" onClick={() => openLifecycle(PROJECT, 'archive', id)}>
              Archive from details
            </button>
          ),
        );
      return (
        <button type="button" onClick={parent}>
          Open details
        </button>
      );
    }
    orvanta.seed('session.json', { session: sessionFor('u1') });
    render(
      <I18nProvider i18n={i18n}>
        <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
          <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
            <ProjectPanels>
              <Opener />
            </ProjectPanels>
          </StackSheet>
        </ProjectWorkspace>
      </I18nProvider>,
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Open details' }));
    await user.click(await screen.findByRole('button', { name: 'Archive from details' }));
    await vi.waitFor(() => expect(openPanels()).toHaveLength(2));
    await screen.findByText('No content, assets, channels or publishing jobs depend on this project.');
    const sheet = within(openPanels().find((p) => within(p).queryByRole('button', { name: 'Archive project' }) !== null)!);
    // Past the stack's pause after the opening: a click during it would be ignored.
    act(() => void vi.advanceTimersByTime(COOLDOWN_MS));
    await user.click(sheet.getByRole('button', { name: 'Archive project' }));
    await vi.waitFor(() => expect(service.callsTo('/projects/p1/archive')).toHaveLength(1));
    await vi.waitFor(() => expect(panelCount()).toBe(0));
  });
});

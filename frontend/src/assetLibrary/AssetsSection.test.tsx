import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { ProjectPanels } from '../panels/ProjectPanels';
import { StackSheet } from '../panels/StackSheet';
import { loadUiState } from '../state/uiState';
import { FakeService, json } from '../test/fakeService';
import { projectRecord } from '../test/projects';
import { freshPage, sessionFor } from '../test/reset';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { WorkspaceContexts } from '../workspace/WorkspaceContexts';
import { AssetsSection } from './AssetsSection';

let service: FakeService;
const LIST = '/projects/p1/assets';

function asset(id: string, name: string, mimeType: string) {
  return {
    id,
    projectId: 'p1',
    name,
    originalName: `${name}.bin`,
    mimeType,
    size: 2048,
    sha256: 'a'.repeat(64),
    state: 'local_only',
    mediaVersion: 1,
    version: 1,
    archived: false,
    retryAfter: null,
    failure: null,
    sessionId: null,
    createdAt: '2026-03-01T09:00:00Z',
    updatedAt: '2026-03-01T09:00:00Z',
  };
}

/** The cursors the library was read with, in order ('' for page one). */
const cursorsAsked = () => service.calls.filter((c) => c.path.startsWith(`${LIST}?`)).map((c) => new URL(c.path, 'http://x').searchParams.get('cursor') ?? '');

beforeEach(async () => {
  const orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  await loadUiState();
  service = new FakeService().install();
  service.on('GET', LIST, (call) => {
    const cursor = new URL(call.path, 'http://x').searchParams.get('cursor');
    return cursor === 'page-2'
      ? json(200, { items: [asset('a3', 'Night clip', 'video/mp4'), asset('a4', 'Shop sign', 'image/png')], nextCursor: null })
      : json(200, { items: [asset('a1', 'Green cup', 'image/jpeg'), asset('a2', 'Pour clip', 'video/webm')], nextCursor: 'page-2' });
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('the Assets library', () => {
  it('a change of type starts at page one again', async () => {
    render(
      <I18nProvider i18n={i18n}>
        <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
          <WorkspaceContexts>
            <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
              <ProjectPanels>
                <AssetsSection project={projectRecord('p1', 'Tea shop')} />
              </ProjectPanels>
            </StackSheet>
          </WorkspaceContexts>
        </ProjectWorkspace>
      </I18nProvider>,
    );
    await screen.findByText('Green cup');
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('Shop sign');
    expect(screen.getByText('Page 2')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Images' }));
    // Page one's images, read again from its start.
    await screen.findByText('Green cup');
    expect(screen.queryByText('Pour clip')).toBeNull();
    expect(screen.queryByText('Shop sign')).toBeNull();
    expect(screen.getByText('Page 1')).toBeTruthy();
    expect(cursorsAsked()).toEqual(['', 'page-2', '']);
  });
});

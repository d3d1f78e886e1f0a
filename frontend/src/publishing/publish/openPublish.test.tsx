import { screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { useContentSheets } from '../../content/detail/contentSheets';
import { getPlace, loadUiState, updatePlace } from '../../state/uiState';
import { FakeService, json } from '../../test/fakeService';
import { contentRecord } from '../../test/content';
import { projectRecord } from '../../test/projects';
import { renderInPanels } from '../../test/panels';
import { freshPage, sessionFor, stubResizeObserver } from '../../test/reset';
import { PublishSheetHost } from './openPublish';

const RECORD = contentRecord();

function Opener() {
  const sheets = useContentSheets();
  return (
    <button type="button" onClick={() => sheets.openDetail('c1', projectRecord('p1', 'Tea shop'), 'u1')}>
      Open post
    </button>
  );
}

function page(host: boolean) {
  return renderInPanels(
    <>
        {host && <PublishSheetHost />}
        <Opener />
    </>,
  );
}

beforeEach(async () => {
  const orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  await loadUiState();
  stubResizeObserver();
  const service = new FakeService().install();
  service.on('GET', '/content/c1', () => json(200, RECORD));
  service.on('GET', '/projects/p1/publications', () => json(200, { items: [], nextCursor: null }));
  service.on('GET', '/projects/p1/content/labels', () => json(200, { items: [] }));
  service.on('GET', '/social/destinations', () => json(200, { items: [], nextCursor: null }));
});

describe('the post’s Publish…', () => {
  it('opens the Publish sheet over the post, marking the remembered place while it is open', async () => {
    const user = page(true);
    await user.click(screen.getByRole('button', { name: 'Open post' }));
    const publish = await screen.findByRole('button', { name: 'Publish…' });
    await waitFor(() => expect(publish).toBeEnabled());
    await user.click(publish);
    await screen.findByText('No channel is connected to this project yet. Connect one to publish this post; you come back here after.');
    expect(getPlace('u1')).toMatchObject({ postId: 'c1', publish: true });
    await user.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(getPlace('u1')?.publish).toBeUndefined());
    expect(getPlace('u1')?.postId).toBe('c1');
  });

  it('is off while nothing can open the sheet', async () => {
    const user = page(false);
    await user.click(screen.getByRole('button', { name: 'Open post' }));
    expect(await screen.findByRole('button', { name: 'Publish…' })).toBeDisabled();
  });

  it('opens the sheet again when the post was left with it open', async () => {
    updatePlace('u1', { projectId: 'p1', section: 'content', postId: 'c1', publish: true });
    const user = page(true);
    await user.click(screen.getByRole('button', { name: 'Open post' }));
    expect(await screen.findByText('Nothing is sent until you confirm each channel.', { exact: false })).toBeInTheDocument();
  });
});

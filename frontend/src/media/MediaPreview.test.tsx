import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);
vi.mock('../db/localDb', () => ({
  mediaFilePath: vi.fn(async () => undefined),
  rememberMediaFile: vi.fn(async () => undefined),
  forgetMediaFile: vi.fn(async () => undefined),
}));

import { rememberMediaFile } from '../db/localDb';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { freshPage, sessionFor } from '../test/reset';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { MediaPreview } from './MediaPreview';
import { resetUploadsForTests } from './uploads';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]);
let orvanta: FakeOrvanta;
let service: FakeService;

async function sha256(bytes: Uint8Array) {
  const digest = await crypto.subtle.digest('SHA-256', bytes as BufferSource);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

beforeEach(async () => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  resetUploadsForTests();
  vi.mocked(rememberMediaFile).mockClear();
  service = new FakeService().install();
  const media = { id: 'm1', projectId: 'p1', originalName: 'teapot.png', mimeType: 'image/png', size: PNG.length, sha256: await sha256(PNG), state: 'local_only', version: 1 };
  service.on('GET', '/media/m1', () => json(200, media));
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:preview', revokeObjectURL: () => undefined }));
});

function mount() {
  render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <MediaPreview mediaId="m1" detailed />
      </ProjectWorkspace>
    </I18nProvider>,
  );
  return userEvent.setup();
}

const shownFrom = () => screen.getByText('Shown from').nextElementSibling?.textContent;

describe('finding the original from the preview', () => {
  it('uses the page’s file field when the file dialog refuses, and remembers no path', async () => {
    orvanta.failing.set('plugin:dialog|open', 'Choosing a file in browser mode needs zenity and a display.');
    const user = mount();
    const find = await screen.findByRole('button', { name: 'Find the original file' });
    const field = document.querySelector<HTMLInputElement>('[data-choose-original]')!;
    const opened = vi.fn();
    field.addEventListener('click', opened);

    await user.click(find);
    await vi.waitFor(() => expect(opened).toHaveBeenCalledTimes(1));
    expect(orvanta.callsOf('plugin:dialog|open')).toHaveLength(1);
    expect(screen.queryByText(/zenity/)).toBeNull();

    await user.upload(field, new File([PNG], 'teapot.png', { type: 'image/png' }));
    await vi.waitFor(() => expect(shownFrom()).toBe('This page'));
    expect(rememberMediaFile).not.toHaveBeenCalled();
  });

  it('a file of other bytes from the field is refused with the different-file text', async () => {
    orvanta.failing.set('plugin:dialog|open', { code: 'unsupported', message: 'no display' });
    const user = mount();
    await user.click(await screen.findByRole('button', { name: 'Find the original file' }));
    const field = document.querySelector<HTMLInputElement>('[data-choose-original]')!;
    await user.upload(field, new File([new Uint8Array([...PNG.slice(0, 8), 9, 9, 9, 9])], 'other.png', { type: 'image/png' }));
    const preview = screen.getByRole('region', { name: 'Project media preview' });
    expect(await within(preview).findByText(/This is a different file/)).toBeTruthy();
    expect(shownFrom()).toBe('Not shown');
  });
});

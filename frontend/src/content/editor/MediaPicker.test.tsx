import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { useProjectPanels } from '../../panels/ProjectPanels';
import { renderInPanels } from '../../test/panels';
import { projectRecord } from '../../test/projects';
import { FakeService, json } from '../../test/fakeService';
import { freshPage, sessionFor } from '../../test/reset';
import { useAssetWorkspace } from '../../workspace/AssetWorkspace';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { newContentDraft } from './draft';
import { MediaPicker, pickerImport } from './MediaPicker';
import { useEditorWorkspace } from './workspace';

describe('the picker’s way into the Assets import', () => {
  const project = { archived: false };
  it.each([
    ['an unfinished import is resumed', { importDraft: true, project, paused: false }, { action: 'resume', enabled: true }],
    ['also for an archived project, whose import sheet says why it can’t upload', { importDraft: true, project: { archived: true }, paused: false }, { action: 'resume', enabled: true }],
    ['nothing opens while the session is paused', { importDraft: true, project, paused: true }, { action: 'resume', enabled: false }],
    ['without one, an asset is added', { importDraft: false, project, paused: false }, { action: 'add', enabled: true }],
    ['not to an archived project', { importDraft: false, project: { archived: true }, paused: false }, { action: 'add', enabled: false }],
    ['not to a project this page doesn’t know', { importDraft: false, project: undefined, paused: false }, { action: 'add', enabled: false }],
    ['not while paused', { importDraft: false, project, paused: true }, { action: 'add', enabled: false }],
  ] as const)('%s', (_case, state, expected) => {
    expect(pickerImport(state)).toEqual(expected);
  });
});

let service: FakeService;
const LIST = '/projects/p1/assets?status=active&limit=25';
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]);

/** Holds a post draft of project p1 and opens the picker over it, as the editor does. */
function Harness({ archived = false }: { archived?: boolean }) {
  const { remember } = useProjectWorkspace();
  const { setDraft } = useEditorWorkspace();
  const { openPanel } = useProjectPanels();
  const assets = useAssetWorkspace();
  return (
    <>
      <button
        type="button"
        onClick={() => {
          remember(projectRecord('p1', 'Tea shop', archived));
          setDraft(newContentDraft({ projectId: 'p1' }));
          openPanel(() => 'Choose from Assets', (id) => <MediaPicker panelId={id} max={10} />, undefined, undefined, 'content-media-picker');
        }}
      >
        Open picker
      </button>
      <p data-testid="import-draft">{assets.draft === null ? 'none' : String(assets.draft.projectId)}</p>
    </>
  );
}

function mount(archived = false) {
  return renderInPanels(<Harness archived={archived} />);
}

const picker = () => document.querySelector<HTMLElement>('[data-media-picker]');
const importSheet = () => document.querySelector<HTMLElement>('[data-asset-import]');

async function openPicker(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole('button', { name: 'Open picker' }));
  await vi.waitFor(() => expect(picker()).not.toBeNull());
  await act(() => new Promise<void>((settle) => requestAnimationFrame(() => settle())));
  return within(picker()!);
}

beforeEach(() => {
  freshPage().seed('session.json', { session: sessionFor('u1') });
  service = new FakeService().install();
  service.on('GET', '/projects/p1/assets', () => json(200, { items: [], nextCursor: null }));
});

describe('adding an asset from the picker', () => {
  it('starts an import for the post’s project, and resumes that same import once it is unfinished', async () => {
    const user = mount();
    const sheet = await openPicker(user);
    expect(await sheet.findByText('No assets yet.')).toBeTruthy();
    const listed = service.callsTo(LIST).length;

    await user.click(sheet.getByRole('button', { name: 'Add asset' }));
    await vi.waitFor(() => expect(importSheet()).not.toBeNull());
    expect(within(importSheet()!).getByText('Add an image or video')).toBeTruthy();
    expect(within(importSheet()!).getByText(/^For Tea shop\./)).toBeTruthy();
    expect(screen.getByTestId('import-draft').textContent).toBe('p1');

    // The import sheet goes, the draft stays: the picker offers to resume it, not a second one.
    await user.click(within(importSheet()!).getByRole('button', { name: 'Cancel' }));
    await vi.waitFor(() => expect(importSheet()).toBeNull());
    const resume = await sheet.findByRole('button', { name: 'Resume unfinished asset' });
    expect(sheet.queryByRole('button', { name: 'Add asset' })).toBeNull();
    await vi.waitFor(async () => {
      await user.click(resume);
      expect(importSheet()).not.toBeNull();
    });
    expect(within(importSheet()!).getByText('Add an image or video')).toBeTruthy();
    expect(service.callsTo(LIST).length).toBe(listed);
  });

  it('a finished import lists the assets again, so the new one can be used at once', async () => {
    const listed: unknown[] = [];
    service.on('GET', '/projects/p1/assets', () => json(200, { items: listed, nextCursor: null }));
    service.on('POST', '/projects/p1/assets', (call) => {
      const body = call.body as { id: string; name: string; originalName: string; mimeType: string; size: number; sha256: string };
      let asset = { ...body, projectId: 'p1', state: 'local_only', mediaVersion: 1, version: 1, archived: false };
      service.on('GET', `/assets/${body.id}`, () => json(200, asset));
      service.on('PUT', `/media/${body.id}/file`, () => {
        asset = { ...asset, state: 'accessible', mediaVersion: 2 };
        listed.push(asset);
        return json(204);
      });
      return json(201, asset);
    });
    const user = mount();
    const sheet = await openPicker(user);
    expect(await sheet.findByText('No assets yet.')).toBeTruthy();
    await user.click(sheet.getByRole('button', { name: 'Add asset' }));
    await vi.waitFor(() => expect(importSheet()).not.toBeNull());
    const field = importSheet()!.querySelector<HTMLInputElement>('[data-asset-file]')!;
    await user.upload(field, new File([PNG], 'teapot.png', { type: 'image/png' }));
    const add = within(importSheet()!).getByRole('button', { name: 'Add to Assets' });
    await vi.waitFor(() => expect(add.hasAttribute('disabled')).toBe(false));
    await user.click(add);
    await vi.waitFor(() => expect(importSheet()).toBeNull());
    const row = await vi.waitFor(() => {
      const found = picker()!.querySelector<HTMLElement>('[data-asset-row]');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(within(row).getByText('teapot.png')).toBeTruthy();
    expect(within(row).getByRole('button', { name: 'Use' })).toBeTruthy();
    expect(screen.getByTestId('import-draft').textContent).toBe('none');
    expect(sheet.getByRole('button', { name: 'Add asset' })).toBeTruthy();
  });

  it('can’t add to an archived project', async () => {
    const user = mount(true);
    const sheet = await openPicker(user);
    expect(sheet.getByRole('button', { name: 'Add asset' }).hasAttribute('disabled')).toBe(true);
  });
});

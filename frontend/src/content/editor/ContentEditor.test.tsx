import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { COOLDOWN_MS } from '../../panels/ProjectPanels';
import type { FakeOrvanta } from '../../test/fakeOrvanta';
import { contentRecord } from '../../test/content';
import { FakeService, json } from '../../test/fakeService';
import { renderInPanels, WorkspaceNotice } from '../../test/panels';
import { freshPage, sessionFor } from '../../test/reset';
import type { ContentItem } from './draft';
import { DetailType } from './DetailType';
import { useContentEditorOpener, type OpenEditorOptions } from './openEditor';

let orvanta: FakeOrvanta;
let service: FakeService;

function saved(version: number, body: string, patch: Partial<ContentItem> = {}): ContentItem {
  const record = contentRecord({ version, body, title: 'Tea notes', type: patch.contentType ?? 'post' });
  return { ...(record as unknown as ContentItem), ...patch };
}

function Opener({ options }: { options: OpenEditorOptions[] }) {
  const { open } = useContentEditorOpener();
  return (
    <>
      {options.map((o, i) => (
        <button key={i} type="button" onClick={() => open(o)}>
          {`Open ${i}`}
        </button>
      ))}
    </>
  );
}

function mount(options: OpenEditorOptions[], extra?: React.ReactNode) {
  orvanta.seed('session.json', { session: sessionFor('u1') });
  return renderInPanels(
    <>
      <Opener options={options} />
      <WorkspaceNotice />
      {extra}
    </>,
  );
}

const editor = () => document.querySelector<HTMLElement>('[data-content-editor]');

async function openEditor(user: ReturnType<typeof userEvent.setup>, index = 0) {
  await user.click(screen.getByRole('button', { name: `Open ${index}` }));
  await vi.waitFor(() => expect(editor()).not.toBeNull());
  await act(() => new Promise<void>((settle) => requestAnimationFrame(() => settle())));
  return within(editor()!);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
  orvanta = freshPage();
  service = new FakeService().install();
  service.on('GET', '/social/destinations', () => json(200, { items: [], nextCursor: null }));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the content editor', () => {
  it('saves a new post with its chosen type and a name from the caption', async () => {
    service.on('POST', '/projects/p1/content', () => json(201, saved(1, 'Fresh spring tea is in')));
    const user = mount([{ projectId: 'p1', labels: ['tea', 'spring', 'tea'] }]);
    const sheet = await openEditor(user);
    await user.click(sheet.getByRole('radio', { name: /^Post/ }));
    await user.type(sheet.getByLabelText('Caption'), 'Fresh spring tea is in');
    await user.click(sheet.getByRole('button', { name: 'Save draft' }));
    await vi.waitFor(() => expect(service.callsTo('/projects/p1/content')).toHaveLength(1));
    const body = service.callsTo('/projects/p1/content')[0]!.body as Record<string, unknown>;
    expect(body).toMatchObject({
      internalTitle: 'Fresh spring tea is in',
      contentType: 'post',
      labels: ['spring', 'tea'],
      variants: { shared: { body: 'Fresh spring tea is in', media: [] } },
    });
    expect(body).not.toHaveProperty('version');
    await vi.waitFor(() => expect(screen.getByTestId('notice')).toHaveTextContent('Saved “Tea notes”.'));
    await vi.waitFor(() => expect(editor()).toBeNull());
  });

  it('sends the same mutation id when a failed save is retried, and a new one after an edit', async () => {
    let answer = (): Response => {
      throw new TypeError('Failed to fetch');
    };
    service.on('PUT', '/content/c1', () => answer());
    const user = mount([{ projectId: 'p1', item: saved(2, 'Tea') }]);
    const sheet = await openEditor(user);
    const save = () => user.click(sheet.getByRole('button', { name: 'Save changes' }));
    await save();
    await vi.waitFor(() => expect(sheet.getByRole('button', { name: 'Save changes' })).toBeEnabled());
    await save();
    await vi.waitFor(() => expect(service.callsTo('/content/c1')).toHaveLength(2));
    await vi.waitFor(() => expect(sheet.getByRole('button', { name: 'Save changes' })).toBeEnabled());
    await user.type(sheet.getByLabelText('Caption'), '!');
    answer = () => json(200, saved(3, 'Tea!'));
    await save();
    await vi.waitFor(() => expect(service.callsTo('/content/c1')).toHaveLength(3));
    const ids = service.callsTo('/content/c1').map((c) => (c.body as { mutationId: string }).mutationId);
    expect(ids[0]).toBe(ids[1]);
    expect(ids[2]).not.toBe(ids[1]);
    expect(service.callsTo('/content/c1')[2]!.body).toMatchObject({ version: 2, variants: { shared: { body: 'Tea!' } } });
  });

  it('keeps the draft on a conflict, shows the newer copy and saves over it once compared', async () => {
    const latest = saved(5, 'Written in another window');
    let answer = () => json(409, { error: 'version_conflict', message: 'changed', details: { latest } });
    service.on('PUT', '/content/c1', () => answer());
    const user = mount([{ projectId: 'p1', item: saved(4, 'Tea') }]);
    const sheet = await openEditor(user);
    await user.clear(sheet.getByLabelText('Caption'));
    await user.type(sheet.getByLabelText('Caption'), 'My words');
    await user.click(sheet.getByRole('button', { name: 'Save changes' }));
    await sheet.findByText('Saved elsewhere · version 5');
    expect(sheet.getByText('Written in another window')).toBeInTheDocument();
    expect(sheet.getByLabelText('Caption')).toHaveValue('My words');
    expect(sheet.getByRole('button', { name: 'Save changes' })).toBeDisabled();
    await user.click(sheet.getByRole('button', { name: 'I compared — let me save' }));
    await sheet.findByText('Compared. Choose Save to replace the other version.');
    answer = () => json(200, saved(6, 'My words'));
    await user.click(sheet.getByRole('button', { name: 'Save changes' }));
    await vi.waitFor(() => expect(service.callsTo('/content/c1')).toHaveLength(2));
    const [first, second] = service.callsTo('/content/c1').map((c) => c.body as { version: number; mutationId: string });
    expect(second).toMatchObject({ version: 5, variants: { shared: { body: 'My words' } } });
    expect(second!.mutationId).not.toBe(first!.mutationId);
  });

  it('takes the type the backend holds when a type change is refused', async () => {
    const latest = saved(3, 'Tea', { contentType: 'video', contentTypeSource: 'chosen' });
    service.on('PUT', '/content/c1', () => json(409, { error: 'content_type_locked', message: 'locked', details: { latest } }));
    const user = mount([{ projectId: 'p1', item: saved(3, 'Tea') }]);
    const sheet = await openEditor(user);
    await user.type(sheet.getByLabelText('Caption'), ' time');
    await user.click(sheet.getByRole('button', { name: 'Save changes' }));
    await sheet.findByText('This was already published, so its type can’t change. Duplicate it to start a new one with a different type.');
    expect(sheet.getByText('Fixed: this post was already sent to a channel. Duplicate the post to use another type.')).toBeInTheDocument();
    expect(sheet.getByLabelText('Description')).toHaveValue('Tea time');
    expect(sheet.getByRole('button', { name: 'Change type' })).toBeDisabled();
  });

  it('shows the backend’s field issues on the variant they name', async () => {
    const item = saved(2, 'Tea');
    item.currentRevision!.variants.threads = { body: 'Threads words', media: [] };
    service.on('PUT', '/content/c1', () =>
      json(422, { error: 'validation_failed', message: 'check', details: { issues: [{ path: 'variants.threads.body', message: 'Too long for Threads.' }] } }),
    );
    const user = mount([{ projectId: 'p1', item }]);
    const sheet = await openEditor(user);
    await user.click(sheet.getByRole('button', { name: 'Save changes' }));
    await sheet.findByText('Too long for Threads.');
    expect(sheet.getByRole('tab', { name: 'Threads' })).toHaveAttribute('aria-selected', 'true');
    expect(sheet.getByLabelText('Caption')).toHaveValue('Threads words');
  });

  it('checks before sending: a chosen video needs a title on the shared copy', async () => {
    const user = mount([{ projectId: 'p1', item: saved(2, 'Tea', { contentType: 'video' }) }]);
    const sheet = await openEditor(user);
    await user.click(sheet.getByRole('button', { name: 'Save changes' }));
    await sheet.findByText('Add a title. YouTube needs one.');
    expect(sheet.getByText('Check the highlighted fields.')).toBeInTheDocument();
    expect(service.callsTo('/content/c1')).toHaveLength(0);
  });

  it('refuses a second editor while a draft of another post is held; discarding it lets the next one open', async () => {
    const user = mount([{ projectId: 'p1', item: saved(2, 'Tea') }, { projectId: 'p1' }]);
    const sheet = await openEditor(user);
    await user.type(sheet.getByLabelText('Caption'), ' leaves');
    act(() => void vi.advanceTimersByTime(COOLDOWN_MS));
    await user.click(screen.getByRole('button', { name: 'Open 1' }));
    await vi.waitFor(() => expect(screen.getByTestId('notice')).toHaveTextContent('Resume or explicitly discard the existing draft/import before starting another.'));
    expect(sheet.getByLabelText('Caption')).toHaveValue('Tea leaves');
    await user.click(sheet.getByRole('button', { name: 'Cancel' }));
    await user.click(await sheet.findByRole('button', { name: 'Discard' }));
    await vi.waitFor(() => expect(editor()).toBeNull());
    act(() => void vi.advanceTimersByTime(COOLDOWN_MS));
    const next = await openEditor(user, 1);
    expect(next.getByRole('radiogroup', { name: 'Post type' })).toBeInTheDocument();
  });
});

/** The project's accounts: one on TikTok, two on YouTube, one Facebook Page. */
function destinations(...providers: [string, string][]) {
  const items = providers.map(([provider, name], i) => ({ destination: { id: `d${i}`, provider, name }, connection: null }));
  service.on('GET', '/social/destinations', () => json(200, { items, nextCursor: null }));
}

/** A media record as the service answers it. */
function media(id: string, mimeType: string, originalName: string, more: Record<string, unknown> = {}) {
  service.on('GET', `/media/${id}`, () => json(200, { id, projectId: 'p1', mimeType, originalName, size: 2048, sha256: 'ab'.repeat(32), state: 'accessible', version: 1, ...more }));
}

const rowsOf = () => [...screen.getByRole('region', { name: 'Goes to' }).querySelectorAll<HTMLElement>('[data-goes-to-row]')].map((row) => row.dataset.goesToRow);

describe('the post type and where the post goes', () => {
  it('lists the project’s platforms in the Goes to panel, ticked first, with their fixes', async () => {
    destinations(['youtube', 'Tea TV'], ['tiktok', 'Tea TikTok'], ['youtube', 'Tea Shorts'], ['facebook', 'Tea Page']);
    const item = saved(2, 'Tea');
    item.currentRevision!.variants.shared!.linkUrl = 'https://tea.example';
    const user = mount([{ projectId: 'p1', item }]);
    const sheet = await openEditor(user);
    await vi.waitFor(() => expect(rowsOf()).toEqual(['facebook', 'tiktok', 'youtube']));
    const row = (platform: string) => within(editor()!.querySelector<HTMLElement>(`[data-goes-to-row="${platform}"]`)!);
    expect(row('facebook').getByText('Text post with link preview')).toBeInTheDocument();
    expect(row('facebook').getByText('Ticked')).toBeInTheDocument();
    expect(row('tiktok').getByText(/Tea TikTok/)).toBeInTheDocument();
    expect(row('tiktok').getByText('Needs a photo. Add one and TikTok is ticked too.')).toBeInTheDocument();
    expect(row('tiktok').getByRole('button', { name: 'Add photo' })).toBeInTheDocument();
    expect(row('tiktok').getByText('Can’t take it')).toBeInTheDocument();
    expect(row('youtube').getByText(/2 accounts/)).toBeInTheDocument();
    expect(row('youtube').getByText('Takes videos only')).toBeInTheDocument();
    expect(row('youtube').queryByRole('button')).toBeNull();
    expect(sheet.getByText('Ticked for you when you publish. Nothing is sent from here.')).toBeInTheDocument();
  });

  it('takes a photo fix to the copy the platform reads', async () => {
    destinations(['tiktok', 'Tea TikTok']);
    const item = saved(2, 'Tea');
    item.currentRevision!.variants.tiktok = { body: 'Tea for TikTok', media: [] };
    const user = mount([{ projectId: 'p1', item }]);
    const sheet = await openEditor(user);
    await user.click(await sheet.findByRole('button', { name: 'Add photo' }));
    await vi.waitFor(() => expect(sheet.getByRole('tab', { name: 'TikTok' })).toHaveAttribute('aria-selected', 'true'));
    await vi.waitFor(() => expect(document.activeElement).toBe(editor()!.querySelector('section[aria-labelledby="post-media-heading"]')));
    expect(sheet.getByLabelText('Caption')).toHaveValue('Tea for TikTok');
  });

  it('offers Facebook’s fixes and removes the link when asked', async () => {
    destinations(['facebook', 'Tea Page'], ['threads', 'Tea Threads']);
    const item = saved(2, 'Tea');
    item.currentRevision!.variants.shared = { body: 'Tea', linkUrl: 'https://tea.example', media: [{ mediaId: 'm1', altText: '' }, { mediaId: 'm2', altText: '' }] };
    for (const id of ['m1', 'm2']) media(id, 'image/jpeg', `${id}.jpg`);
    const user = mount([{ projectId: 'p1', item }]);
    const sheet = await openEditor(user);
    const facebook = () => within(editor()!.querySelector<HTMLElement>('[data-goes-to-row="facebook"]')!);
    await vi.waitFor(() => expect(rowsOf()).toEqual(['threads', 'facebook']));
    expect(facebook().getByText('Facebook only takes a link on a text post. Remove the link, or the photo, to post here.')).toBeInTheDocument();
    await facebook().findByRole('button', { name: 'Change the photos' });
    await user.click(facebook().getByRole('button', { name: 'Remove the link' }));
    await vi.waitFor(() => expect(facebook().getByText('Facebook takes one photo per post for now. This post has 2.')).toBeInTheDocument());
    expect(sheet.getByLabelText(/Link/)).toHaveValue('');
  });

  it('shows where each type goes in the picker, and starts from a file with a suggestion', async () => {
    destinations(['tiktok', 'Tea TikTok'], ['youtube', 'Tea TV'], ['facebook', 'Tea Page'], ['threads', 'Tea Threads']);
    service.on('GET', '/projects/p1/assets', () => json(200, { items: [{ id: 'm1', name: 'cup.png', state: 'accessible' }], nextCursor: null }));
    media('m1', 'image/png', 'cup.png', { inLibrary: true });
    const user = mount([{ projectId: 'p1' }]);
    const sheet = await openEditor(user);
    const line = (type: string) => editor()!.querySelector(`[data-goes-to-line="${type}"]`);
    await vi.waitFor(() => expect(line('video')).toHaveTextContent('Goes to YouTube, Facebook · TikTok, Threads if you tick them'));
    expect(line('post')).toHaveTextContent('Goes to Facebook, Threads · TikTok too, once it has a photo');
    expect(line('short_video')).toHaveTextContent('Goes to TikTok, YouTube, Facebook, Threads');

    await user.click(sheet.getByRole('button', { name: 'Start from a file…' }));
    act(() => void vi.advanceTimersByTime(COOLDOWN_MS));
    const picker = await screen.findByText('cup.png');
    await user.click(within(picker.closest('tr')!).getByRole('button', { name: 'Use' }));
    await vi.waitFor(() => expect(document.querySelector('[data-media-picker]')).toBeNull());
    await sheet.findByText('cup.png is a photo');
    expect(sheet.getByText('That fits a post, so it is chosen for you.')).toBeInTheDocument();
    expect(sheet.getByText('A file decides which types are possible; you decide which one it is.')).toBeInTheDocument();
    expect(sheet.getByRole('radio', { name: /^Short video/ })).toHaveAttribute('aria-disabled', 'true');
    expect(sheet.getByRole('radio', { name: /^Short video/ })).toHaveTextContent('Takes one video, not photos.');
    expect(sheet.getByRole('radio', { name: /^Post/ })).toHaveAttribute('aria-checked', 'true');
    await user.click(sheet.getByRole('button', { name: 'Continue as post' }));

    // A PNG is ticked for TikTok, which doesn't take one.
    await sheet.findByText('Media · 1/10');
    const warning = editor()!.querySelector('[data-media-type-warning]');
    expect(warning).toHaveTextContent('PNG won’t post to TikTok. Use JPEG or WebP photos. orvanta doesn’t convert files yet.');
    expect(editor()!.querySelector('[data-type-picker]')).toBeNull();
    expect(sheet.getByText('Post', { selector: '[data-type-bar] p' })).toBeInTheDocument();
  });

  it.each([
    ['clip.mp4', { width: 1080, height: 1920, durationMs: 42_000 }, 'clip.mp4 is vertical, 0:42', 'That fits a short video, so it is chosen for you.', 'Short video', ['Post'], 'Media · 1/1'],
    ['film.mp4', { width: 1920, height: 1080, durationMs: 600_000 }, 'film.mp4 is landscape, 10:00', 'That fits a video, so it is chosen for you.', 'Video', ['Post', 'Short video'], 'Media · 1/1'],
    ['long.mp4', { width: 1080, height: 1080, durationMs: 181_000 }, 'long.mp4 is square, 3:01', 'It is longer than 3:00, so it is a video, chosen for you.', 'Video', ['Post'], 'Media · 1/1'],
    ['raw.webm', {}, 'raw.webm is a video', 'Its shape and length aren’t known yet, so Video is chosen for you.', 'Video', ['Post'], 'Media · 1/1'],
  ])('suggests a type for %s and continues as it', async (name, measures, described, reason, suggested, disabled, count) => {
    service.on('GET', '/projects/p1/assets', () => json(200, { items: [{ id: 'm1', name, state: 'accessible' }], nextCursor: null }));
    media('m1', name.endsWith('.webm') ? 'video/webm' : 'video/mp4', name, measures);
    const user = mount([{ projectId: 'p1' }]);
    const sheet = await openEditor(user);
    await user.click(sheet.getByRole('button', { name: 'Start from a file…' }));
    act(() => void vi.advanceTimersByTime(COOLDOWN_MS));
    const row = await screen.findByText(name, { selector: '[data-media-picker] td' });
    await user.click(within(row.closest('tr')!).getByRole('button', { name: 'Use' }));
    await sheet.findByText(described);
    await vi.waitFor(() => expect(document.querySelector('[data-media-picker]')).toBeNull());
    expect(sheet.getByText(reason)).toBeInTheDocument();
    const typesWhere = (attribute: string) =>
      sheet
        .getAllByRole('radio')
        .filter((r) => r.getAttribute(attribute) === 'true')
        .map((r) => r.querySelector('.font-medium')?.textContent);
    expect(typesWhere('aria-checked')).toEqual([suggested]);
    expect(typesWhere('aria-disabled')).toEqual(disabled);
    await user.click(sheet.getByRole('button', { name: `Continue as ${suggested.toLowerCase()}` }));
    await vi.waitFor(() => expect(editor()!.querySelector('#post-media-heading')).toHaveTextContent(count));
    expect(sheet.getByText(suggested, { selector: '[data-type-bar] p' })).toBeInTheDocument();
  });

  it('lets a file be put back or swapped before a type is chosen', async () => {
    service.on('GET', '/projects/p1/assets', () => json(200, { items: [{ id: 'm1', name: 'notes.pdf', state: 'accessible' }], nextCursor: null }));
    media('m1', 'application/pdf', 'notes.pdf');
    const user = mount([{ projectId: 'p1' }]);
    const sheet = await openEditor(user);
    await user.click(sheet.getByRole('button', { name: 'Start from a file…' }));
    act(() => void vi.advanceTimersByTime(COOLDOWN_MS));
    const picker = await screen.findByText('notes.pdf');
    await user.click(within(picker.closest('tr')!).getByRole('button', { name: 'Use' }));
    await sheet.findByText('This file is not a photo or a video.');
    await vi.waitFor(() => expect(document.querySelector('[data-media-picker]')).toBeNull());
    expect(sheet.queryByRole('button', { name: /^Continue as/ })).toBeNull();
    await user.click(sheet.getByRole('radio', { name: /^Video/ }));
    expect(sheet.getByRole('button', { name: 'Continue as video' })).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(COOLDOWN_MS));
    await user.click(sheet.getByRole('button', { name: 'Choose another file' }));
    const again = await screen.findByText('notes.pdf', { selector: '[data-media-picker] td' });
    expect(sheet.queryByText('This file is not a photo or a video.')).toBeNull();
    act(() => void vi.advanceTimersByTime(COOLDOWN_MS));
    await user.click(within(again.closest('tr')!).getByRole('button', { name: 'Use' }));
    await sheet.findByText('This file is not a photo or a video.');
    await vi.waitFor(() => expect(document.querySelector('[data-media-picker]')).toBeNull());
    await user.click(within(editor()!.querySelector<HTMLElement>('[data-type-picker]')!).getByRole('button', { name: 'Cancel' }));
    await sheet.findByRole('button', { name: 'Start from a file…' });
    expect(sheet.queryByText('This file is not a photo or a video.')).toBeNull();
  });

  it.each([
    ['Video', 'No longer ticked: Threads. Tick them in Publish to post there too.'],
    ['Short video', 'The channels ticked for you stay the same.'],
  ])('says which channels a change to %s ticks', async (type, text) => {
    destinations(['facebook', 'Tea Page'], ['threads', 'Tea Threads']);
    const user = mount([{ projectId: 'p1', item: saved(2, 'Tea') }]);
    const sheet = await openEditor(user);
    await user.click(sheet.getByRole('button', { name: 'Change type' }));
    const change = await vi.waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-type-change]');
      expect(found).not.toBeNull();
      return within(found!);
    });
    await user.click(change.getByRole('radio', { name: new RegExp(`^${type}`) }));
    expect(change.getByText(text)).toBeInTheDocument();
  });

  it('names another copy whose file doesn’t match the type by its label', async () => {
    const item = saved(2, 'Tea');
    item.currentRevision!.variants.facebook_page = { body: 'Tea', media: [{ mediaId: 'v1', altText: '' }] };
    media('v1', 'video/mp4', 'tea.mp4');
    const user = mount([{ projectId: 'p1', item }]);
    const sheet = await openEditor(user);
    await sheet.findByText('A file in the Facebook Page copy doesn’t match the type. Save waits until it does.');
    await user.click(sheet.getByRole('button', { name: 'Show Facebook Page copy' }));
    await sheet.findByText('A post doesn’t take a video');
  });
});

describe('the type outside the editor', () => {
  it.each([
    ['a post with no publications', 0, [], 'Words, with or without photos.', true],
    ['a post sent to a channel', 1, [], 'Fixed: this post was already sent to a channel. Duplicate the post to use another type.', false],
    ['a post published to YouTube', 1, ['youtube'], 'Fixed: published to YouTube. Duplicate the post to use another type.', false],
  ])('%s', async (_, jobs, published, text, enabled) => {
    service.on('GET', '/content/c9/impact', () => json(200, { publicationImpact: { historyJobs: jobs } }));
    const onChange = vi.fn();
    const user = mount([], <DetailType contentId="c9" type="post" typeSource="chosen" destinations={published} blocked={false} onChange={onChange} />);
    await screen.findByText(text);
    const button = screen.getByRole('button', { name: 'Change type' });
    if (enabled) {
      await user.click(button);
      expect(onChange).toHaveBeenCalledOnce();
    } else expect(button).toBeDisabled();
  });
});

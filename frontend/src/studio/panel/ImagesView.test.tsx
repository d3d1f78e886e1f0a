import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { resetSessionsClientForTests, type ImageJob, type ImageJobItem, type ViewJson } from '../../sessions/client';
import { FakeSession, fakeSnapshot, type FakeOrvanta } from '../../test/fakeOrvanta';
import { freshPage } from '../../test/reset';
import { useSessionState } from '../workspace/sessionState';
import { canRetry } from './ImagesView';
import { SessionPanel } from './SessionPanel';

const SID = 's00000000001';
const BASE = 'http://127.0.0.1:40500/v/0123456789abcdef0123456789abcdef/';

let orvanta: FakeOrvanta;
let backend: FakeSession;

beforeEach(() => {
  orvanta = freshPage();
  resetSessionsClientForTests();
  backend = new FakeSession(orvanta);
});

function item(state: string, file: string | null = null): ImageJobItem {
  return { state, file, savedAssetId: null, ...(file === null ? {} : { url: BASE + file }) };
}

function job(state: string, items: ImageJobItem[], failure: ImageJob['failure'] = null): ImageJob {
  return {
    id: 'j000000000001',
    prompt: 'a lighthouse',
    shape: '9:16',
    providerId: 'imagery',
    providerName: 'Imagery',
    model: 'gpt-image-1',
    state,
    items,
    failure,
    startedAt: 1,
    endedAt: state === 'running' ? null : 2,
    callId: null,
    notify: true,
    notified: false,
    live: state === 'running',
  };
}

function imagesView(j: ImageJob, updatedAt = 1_700_000_000_000): ViewJson {
  return {
    id: 'v00000001',
    name: 'hero',
    title: 'Hero shots',
    kind: 'images',
    agentId: 'a000001',
    file: null,
    createdAt: 1_700_000_000_000,
    updatedAt,
    form: null,
    answer: null,
    answeredAt: null,
    delivery: null,
    savedAssetId: null,
    job: j,
  };
}

function mount(view: ViewJson) {
  backend.snapshot = fakeSnapshot({ id: SID, views: [view] });
  function Host() {
    const { snapshot } = useSessionState(structuredClone(backend.snapshot), () => undefined);
    return <SessionPanel session={snapshot} projectName="Acme" expanded={false} onExpandedChange={() => undefined} />;
  }
  return render(
    <I18nProvider i18n={i18n}>
      <Host />
    </I18nProvider>,
  );
}

async function ready() {
  await waitFor(() => expect(orvanta.listening('session://panel')).toBe(1));
}

function items(): Array<{ state: string | null; src: string | null }> {
  return [...document.querySelectorAll('[data-images-item]')].map((li) => ({
    state: li.getAttribute('data-item-state'),
    src: li.querySelector('img')?.getAttribute('src') ?? null,
  }));
}

const failure = (kind: string, message = 'Quota exceeded.') => ({ kind, message, at: 2 });

describe('the images card', () => {
  it('shows the images as they arrive, with the provider, model and shape, and Cancel while running', async () => {
    mount(imagesView(job('running', [item('working'), item('waiting')])));
    await ready();
    expect(document.querySelector('[data-images-provider]')?.textContent).toBe('Imagery · gpt-image-1 · 9:16');
    expect(document.querySelector('[data-images-state]')?.textContent).toBe('Generating…');
    expect(items()).toEqual([
      { state: 'working', src: null },
      { state: 'waiting', src: null },
    ]);
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();

    const arrived = imagesView(job('running', [item('done', 'work/images/hero-1.png'), item('working')]), 1_700_000_000_500);
    act(() => orvanta.emit('session://panel', { sessionId: SID, view: arrived, reason: 'updated' }));
    await waitFor(() => expect(items()[0]).toEqual({ state: 'done', src: `${BASE}work/images/hero-1.png` }));
    expect(items()[1]).toEqual({ state: 'working', src: null });
    expect(screen.getByRole('img', { name: 'Hero shots, image 1' })).toBeInTheDocument();
  });

  it('cancels through image_cancel, and shows a refusal in the card', async () => {
    orvanta.handlers.set('image_cancel', () => null);
    mount(imagesView(job('running', [item('working')])));
    await ready();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(orvanta.callsOf('image_cancel').map((c) => c.args)).toEqual([{ sessionId: SID, viewId: 'v00000001' }]);

    orvanta.failing.set('image_cancel', { code: 'conflict', message: 'These images aren’t generating.' });
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(await screen.findByText('These images aren’t generating.')).toBeInTheDocument();
  });

  it('shows a failed job’s message and retries through image_retry', async () => {
    orvanta.handlers.set('image_retry', () => imagesView(job('running', [item('done', 'work/images/hero-1.png'), item('waiting')])));
    mount(imagesView(job('failed', [item('done', 'work/images/hero-1.png'), item('failed')], failure('limit_reached'))));
    await ready();
    expect(document.querySelector('[data-images-failure]')?.textContent).toBe('Quota exceeded.');
    expect(document.querySelector('[data-images-state]')?.textContent).toBe('Failed');
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(orvanta.callsOf('image_retry').map((c) => c.args)).toEqual([{ sessionId: SID, viewId: 'v00000001' }]);
  });

  it.each([
    ['a failed job that lacks an image', job('failed', [item('done', 'f1'), item('failed')], failure('limit_reached')), true],
    ['a cancelled job that lacks an image', job('cancelled', [item('cancelled')]), true],
    ['an interrupted job', job('interrupted', [item('interrupted')]), true],
    ['a job the provider declined', job('failed', [item('failed')], failure('declined')), false],
    ['a job without a provider', job('failed', [item('failed')], failure('no_provider')), false],
    ['a job that made every image', job('done', [item('done', 'f1')]), false],
    ['a running job', job('running', [item('waiting')]), false],
  ])('offers Retry for %s: %s', (_, j, offered) => {
    expect(canRetry(j)).toBe(offered);
  });

  it('says so for an images view without a job of the expected shape', async () => {
    mount({ ...imagesView(job('done', [])), job: { state: 7 } as unknown as ImageJob });
    await ready();
    expect(screen.getByText('These images have no job to show.')).toBeInTheDocument();
  });
});

import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import type { MediaDetails } from '../../media/mediaRecord';
import { resetUploadsForTests, useUploadRegistry, type UploadEntry } from '../../media/uploads';
import { FakeService, json } from '../../test/fakeService';
import { freshPage, sessionFor } from '../../test/reset';
import { ProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { loadMediaFacts, localFileOf, uploadsDone, useMediaFacts } from './useMediaFacts';

function record(change: Partial<MediaDetails> = {}): MediaDetails {
  return {
    id: 'v1', projectId: 'p1', originalName: 'clip.mp4', mimeType: 'video/mp4', size: 10, sha256: 'a'.repeat(64),
    state: 'local_only', version: 1, inLibrary: false, archived: false, retryAfter: null, failure: null, ...change,
  };
}

describe('loading media facts', () => {
  const probed = { width: 1080, height: 1920, durationMs: 42_000 };
  it.each([
    ['a video the service measured is not probed', record({ width: 1920, height: 1080, durationMs: 5_000 }), false, { kind: 'video', width: 1920, height: 1080, durationMs: 5_000 }],
    ['a video without a length is probed, and the file fills only what is missing', record({ width: 640, height: 360 }), true, { kind: 'video', width: 640, height: 360, durationMs: 42_000 }],
    ['a video the service knows nothing of takes the file’s measures', record(), true, { kind: 'video', ...probed }],
    ['a zero length counts as unknown', record({ width: 640, height: 360, durationMs: 0 }), true, { kind: 'video', width: 640, height: 360, durationMs: 42_000 }],
    ['an image is never probed', record({ mimeType: 'image/png' }), false, { kind: 'image' }],
  ] as const)('%s', async (_case, media, probes, fact) => {
    const probe = vi.fn(async () => probed);
    const facts = await loadMediaFacts(['v1', 'v1'], async () => media, probe);
    expect(facts.get('v1')).toEqual(fact);
    expect(probe).toHaveBeenCalledTimes(probes ? 1 : 0);
  });

  it('leaves out what can’t be read and keeps the service’s facts when the file can’t be measured', async () => {
    const facts = await loadMediaFacts(
      ['gone', 'v1'],
      async (id) => (id === 'gone' ? Promise.reject(new Error('404')) : record({ width: 640 })),
      async () => Promise.reject(new Error('no file')),
    );
    expect([...facts]).toEqual([['v1', { kind: 'video', width: 640 }]]);
  });

  it('measures the file this page keeps before the remembered original', async () => {
    const kept = new File([new Uint8Array([1])], 'kept.mp4');
    const onDisk = new File([new Uint8Array([2])], 'disk.mp4');
    const remembered = vi.fn(async () => ({ file: onDisk }));
    expect(await localFileOf(record(), (id) => (id === 'v1' ? kept : undefined), remembered)).toBe(kept);
    expect(remembered).not.toHaveBeenCalled();
    expect(await localFileOf(record(), () => undefined, remembered)).toBe(onDisk);
    expect(await localFileOf(record(), () => undefined, async () => ({}))).toBeUndefined();
  });

  it('names the finished uploads of the given media only', () => {
    const entries = new Map<string, UploadEntry>([
      ['a', { state: 'done', name: 'a' }],
      ['b', { state: 'uploading', name: 'b' }],
      ['c', { state: 'done', name: 'c' }],
    ]);
    expect(uploadsDone(entries, ['a', 'b'])).toBe('a');
    expect(uploadsDone(entries, ['c', 'a', 'b'])).toBe('c,a');
    expect(uploadsDone(entries, [])).toBe('');
  });
});

describe('useMediaFacts', () => {
  let service: FakeService;
  beforeEach(() => {
    freshPage().seed('session.json', { session: sessionFor('u1') });
    resetUploadsForTests();
    service = new FakeService().install();
  });

  const wrapper = ({ children }: { children: ReactNode }) => (
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        {children}
      </ProjectWorkspace>
    </I18nProvider>
  );

  it('reads the facts again when an upload of one of the media completes', async () => {
    let answer = record();
    service.on('GET', '/media/v1', () => json(200, answer));
    const hook = renderHook(() => ({ ...useMediaFacts(['v1']), registry: useUploadRegistry() }), { wrapper });
    await waitFor(() => expect(hook.result.current.settled).toBe(true));
    expect(hook.result.current.facts.get('v1')).toEqual({ kind: 'video' });
    const reads = service.callsTo('/media/v1').length;

    // The upload finishes elsewhere; the service now knows the video's measures.
    answer = record({ state: 'accessible', width: 1080, height: 1920, durationMs: 30_000 });
    const registry = hook.result.current.registry;
    await act(() => registry.ensureUploaded('v1'));
    expect(registry.uploadEntry('v1')?.state).toBe('done');
    await waitFor(() => expect(hook.result.current.facts.get('v1')).toEqual({ kind: 'video', width: 1080, height: 1920, durationMs: 30_000 }));
    expect(service.callsTo('/media/v1').length).toBeGreaterThan(reads + 1);
  });
});

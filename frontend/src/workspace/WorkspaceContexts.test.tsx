import { act, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { FakeService } from '../test/fakeService';
import { freshPage, sessionFor } from '../test/reset';
import { useAssetWorkspace, type AssetWorkspaceValue } from './AssetWorkspace';
import { useChannelsWorkspace, type ChannelsWorkspaceValue } from './ChannelsWorkspace';
import { useContentWorkspace, type ContentWorkspaceValue } from './ContentWorkspace';
import { ProjectWorkspace, useProjectWorkspace } from './ProjectWorkspace';
import type { AssetRecord, ContentRecord } from './records';
import { WorkspaceContexts } from './WorkspaceContexts';

beforeEach(() => {
  freshPage().seed('session.json', { session: sessionFor('u1') });
  new FakeService().install();
});

interface Box {
  content: ContentWorkspaceValue;
  asset: AssetWorkspaceValue;
  channels: ChannelsWorkspaceValue;
  projectRefresh: number;
}

function mount(paused = false) {
  const box = {} as Box;
  function Probe() {
    box.content = useContentWorkspace();
    box.asset = useAssetWorkspace();
    box.channels = useChannelsWorkspace();
    box.projectRefresh = useProjectWorkspace().refresh;
    return null;
  }
  const tree = (p: boolean) => (
    <ProjectWorkspace session={sessionFor('u1')} paused={p} onSessionExpired={() => {}}>
      <WorkspaceContexts>
        <Probe />
      </WorkspaceContexts>
    </ProjectWorkspace>
  );
  const view = render(tree(paused));
  return { box, pause: (p: boolean) => view.rerender(tree(p)) };
}

const post = (id: string, version: number) => ({ id, version, internalTitle: `v${version}` }) as ContentRecord;
const asset = (id: string, version: number, mediaVersion: number) => ({ id, version, mediaVersion, name: `${version}.${mediaVersion}` }) as AssetRecord;

describe('the workspace contexts', () => {
  it('keep the newest copy of a post and never bring back a removed one', () => {
    const { box } = mount();
    act(() => box.content.remember(post('a', 3)));
    act(() => box.content.remember(post('a', 2)));
    expect(box.content.records.get('a')?.version).toBe(3);
    act(() => box.content.remember(post('a', 3)));
    act(() => box.content.remember(post('a', 4)));
    expect(box.content.records.get('a')?.version).toBe(4);
    const refresh = box.content.refresh;
    act(() => box.content.remove('a'));
    act(() => box.content.remember(post('a', 9)));
    expect(box.content.records.has('a')).toBe(false);
    expect(box.content.refresh).toBe(refresh + 1);
  });

  it.each<[string, [number, number], [number, number], boolean]>([
    ['a higher asset version', [2, 1], [3, 1], true],
    ['a lower asset version with a newer file', [2, 1], [1, 5], false],
    ['the same version with a newer file', [2, 1], [2, 2], true],
    ['the same version with an older file', [2, 2], [2, 1], false],
  ])('an asset replaces the cached one on %s: %s', (_name, kept, next, replaced) => {
    const { box } = mount();
    act(() => box.asset.remember(asset('x', ...kept)));
    act(() => box.asset.remember(asset('x', ...next)));
    expect(box.asset.records.get('x')?.name).toBe(replaced ? `${next[0]}.${next[1]}` : `${kept[0]}.${kept[1]}`);
  });

  it('a channel change records the removed connection and refreshes the project workspace too', () => {
    const { box } = mount();
    const before = box.projectRefresh;
    act(() => box.channels.invalidate('conn-1'));
    expect(box.channels.isRemoved('conn-1')).toBe(true);
    expect(box.projectRefresh).toBe(before + 1);
    act(() => box.channels.invalidate());
    expect(box.channels.isRemoved('conn-1')).toBe(false);
  });

  it('a paused session lets a busy draft go idle', () => {
    const view = mount();
    act(() => view.box.content.setDraft({ key: 'k', busy: true, body: 'kept' }));
    view.pause(true);
    expect(view.box.content.draft).toEqual({ key: 'k', busy: false, body: 'kept' });
  });

  it('asks before the page goes away while any draft is held', () => {
    const { box } = mount();
    const leave = () => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(leave()).toBe(false);
    act(() => box.asset.setDraft({ key: 'import' }));
    expect(leave()).toBe(true);
    act(() => box.asset.setDraft(null));
    act(() => box.channels.setDraft({ key: 'connect' }));
    expect(leave()).toBe(true);
    act(() => box.channels.setDraft(null));
    expect(leave()).toBe(false);
  });

  it.each<[string, () => unknown, string]>([
    ['content', useContentWorkspace, 'Content workspace context is missing'],
    ['asset', useAssetWorkspace, 'Asset workspace context is missing'],
    ['channels', useChannelsWorkspace, 'Channels context is missing'],
  ])('the %s context fails plainly without its provider', (_name, hook, message) => {
    function Lone() {
      hook();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Lone />)).toThrow(message);
  });
});

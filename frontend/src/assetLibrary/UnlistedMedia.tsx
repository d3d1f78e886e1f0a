// Files that posts use but Assets doesn't hold, and removing one that nothing refers to.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Input } from '../components/form/Input';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { assetErrorText } from '../media/assetErrorText';
import { MEDIA_STATE_TEXTS } from '../media/mediaFacts';
import type { MediaState } from '../media/mediaRecord';
import { forgetOriginal } from '../media/originals';
import { sizeLabel } from '../media/sizeLabel';
import { useThumbnails } from '../media/thumbnails';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { useContentWorkspace } from '../workspace/ContentWorkspace';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../workspace/projectErrors';
import { draftMediaIds } from './assetRules';
import type { AssetOpeners } from './openAssets';

export interface UnlistedMedia {
  id: string;
  originalName: string;
  mimeType: string;
  size: number;
  state: MediaState;
  references: number;
  posts?: number;
  version: number;
}

const STATES: readonly string[] = ['local_only', 'transferring', 'failed', 'accessible'];

export function unlistedOf(value: unknown): UnlistedMedia[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) => {
    if (typeof item !== 'object' || item === null) return [];
    const r = item as Record<string, unknown>;
    if (typeof r.id !== 'string') return [];
    const out: UnlistedMedia = {
      id: r.id,
      originalName: typeof r.originalName === 'string' ? r.originalName : '',
      mimeType: typeof r.mimeType === 'string' ? r.mimeType : '',
      size: typeof r.size === 'number' ? r.size : 0,
      state: STATES.includes(String(r.state)) ? (r.state as MediaState) : 'local_only',
      references: typeof r.references === 'number' ? r.references : 0,
      version: typeof r.version === 'number' ? r.version : 0,
    };
    if (typeof r.posts === 'number') out.posts = r.posts;
    return [out];
  });
}

export function UnlistedMediaSheet({ panelId, project }: { panelId: string; project: ProjectRecord; openers: AssetOpeners }) {
  const { t, i18n } = useLingui();
  const { request, paused } = useProjectWorkspace();
  const { draft: contentDraft } = useContentWorkspace();
  const { openPanel } = useProjectPanels();
  const [cursors, setCursors] = useState<(string | null)[]>([null]);
  const [round, setRound] = useState(0);
  const cursor = cursors.at(-1) ?? null;
  const list = useRequest(paused ? null : `${project.id}\u0000${cursor ?? ''}\u0000${round}`, async (signal) => {
    const answer = await request<{ items?: unknown; nextCursor?: unknown }>(
      `/projects/${encodeURIComponent(project.id)}/media/unlisted?limit=25${cursor === null ? '' : `&cursor=${encodeURIComponent(cursor)}`}`,
      { signal },
    );
    return { items: unlistedOf(answer?.items), nextCursor: typeof answer?.nextCursor === 'string' && answer.nextCursor !== '' ? answer.nextCursor : null };
  });
  const items = list.data?.items ?? [];
  const thumbs = useThumbnails(items.filter((m) => m.state === 'accessible').map((m) => m.id));
  const selected = draftMediaIds(contentDraft);

  const openRemove = (media: UnlistedMedia) =>
    openPanel(
      () => t`Remove unused media identity?`,
      (id) => (
        <RemoveMediaSheet panelId={id} media={media} project={project} selected={selected.has(media.id)} onRemoved={() => setRound((n) => n + 1)} />
      ),
      panelId,
      460,
      `remove-media\n${media.id}`,
    );

  return (
    <div className="flex flex-col gap-4 p-5" data-unlisted-media="">
      <p className="text-sm text-muted">
        {t`Files your posts use that aren’t in Assets. “Used in” counts the saved posts that use a file, in any version; a file in use can’t be removed.`}
      </p>
      {project.archived && <Notice tone="warn">{t`Archived project: media is readable, but removal requires restoring the project.`}</Notice>}
      {list.error !== null && (
        <Notice tone="bad" action={<Button size="small" onClick={list.reload}>{t`Try again`}</Button>}>
          {assetErrorText(list.error)}
        </Notice>
      )}
      {list.data === undefined && list.error === null && <Skeleton className="h-24 w-full" />}
      {list.data !== undefined && items.length === 0 && cursor === null && <p className="text-sm text-muted">{t`Every file is in Assets.`}</p>}
      {items.length > 0 && (
        <table className="w-full text-left text-[13px]">
          <thead className="text-muted">
            <tr>
              <th className="py-1 pr-2 font-medium">{t`Original file`}</th>
              <th className="py-1 pr-2 font-medium">{t`Format`}</th>
              <th className="py-1 pr-2 font-medium">{t`State`}</th>
              <th className="py-1 pr-2 font-medium">{t`Used in`}</th>
              <th className="py-1" />
            </tr>
          </thead>
          <tbody>
            {items.map((media) => {
              const file = media.originalName;
              const removable = media.references === 0 && !selected.has(media.id) && !paused && !project.archived;
              const state = MEDIA_STATE_TEXTS[media.state];
              const usedIn =
                media.posts !== undefined && media.posts > 0
                  ? t`${plural(media.posts, { one: '# post', other: '# posts' })}`
                  : media.references > 0
                    ? t`In use`
                    : t`Not used`;
              return (
                <tr key={media.id} className="border-t border-border" data-unlisted-row={media.id}>
                  <td className="flex items-center gap-2 py-1.5 pr-2">
                    {thumbs.get(media.id)?.url !== undefined ? (
                      <img src={thumbs.get(media.id)!.url} alt="" className="size-8 rounded object-cover" />
                    ) : (
                      <span aria-hidden className="size-8 rounded bg-sunk" />
                    )}
                    <span className="break-all">{file}</span>
                  </td>
                  <td className="py-1.5 pr-2">{sizeLabel(media.mimeType, media.size)}</td>
                  <td className="py-1.5 pr-2">
                    <Badge tone={state.tone}>{i18n._(state.label)}</Badge>
                  </td>
                  <td className="py-1.5 pr-2">{usedIn}</td>
                  <td className="py-1.5 text-right">
                    <Button size="small" type="text" color="danger" disabled={!removable} aria-label={t`Remove ${file}…`} onClick={() => openRemove(media)} data-remove-media={media.id}>
                      {t`Remove…`}
                    </Button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {(cursors.length > 1 || list.data?.nextCursor != null) && (
        <div className="flex gap-2">
          <Button size="small" type="outlined" disabled={cursors.length <= 1} onClick={() => setCursors((c) => c.slice(0, -1))}>
            {t`Previous`}
          </Button>
          <Button
            size="small"
            type="outlined"
            disabled={list.data?.nextCursor == null}
            onClick={() => {
              const next = list.data?.nextCursor;
              if (next != null) setCursors((c) => [...c, next]);
            }}
          >
            {t`Next`}
          </Button>
        </div>
      )}
    </div>
  );
}

function RemoveMediaSheet({
  panelId,
  media,
  project,
  selected,
  onRemoved,
}: {
  panelId: string;
  media: UnlistedMedia;
  project: ProjectRecord;
  selected: boolean;
  onRemoved: () => void;
}) {
  const { t } = useLingui();
  const { request, paused, setNotice, session } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const [typed, setTyped] = useState('');
  const targetName = media.originalName;
  const references = media.references;
  const remove = useAction(async () => {
    const answer = await request<{ cleanupPending?: unknown } | null>(`/media/${encodeURIComponent(media.id)}`, {
      method: 'DELETE',
      body: JSON.stringify({ version: media.version }),
    });
    let forgot = true;
    try {
      await forgetOriginal(session.user.id, project.id, media.id);
    } catch {
      forgot = false;
    }
    setNotice(
      !forgot
        ? t`The file was removed, but this computer still remembers where it was. That reminder is harmless.`
        : answer?.cleanupPending === true
          ? t`Media identity removed. Durable storage cleanup is queued for retry.`
          : t`Unused media identity and its stored copy were removed.`,
    );
    onRemoved();
    close(panelId);
  });
  const off = remove.busy || paused || project.archived || references > 0 || selected || typed !== targetName;
  return (
    <div className="flex min-h-full flex-col" data-remove-media-sheet="">
      <div className="flex flex-col gap-4 p-5">
        <h3 data-panel-focus tabIndex={-1} className="text-base font-semibold outline-none">
          {t`Remove unused media identity?`}
        </h3>
        <p className="text-sm">{t`${targetName} · ${references} retained content references. This cannot remove any saved revision.`}</p>
        {references > 0 && <Notice tone="bad">{t`Delete or detach the saved content references first. Historical revisions remain restrictive.`}</Notice>}
        {selected && <Notice tone="warn">{t`An unsaved content draft still selects this media. Remove it from that draft or discard the draft first.`}</Notice>}
        <Input label={t`Type exact file name: ${targetName}`} value={typed} onChange={(e) => setTyped(e.currentTarget.value)} autoComplete="off" data-typed-file="" />
        {remove.error !== null && <Notice tone="bad">{assetErrorText(remove.error)}</Notice>}
      </div>
      <SheetFooter>
        <Button color="danger" disabled={off} onClick={() => void remove.run()} data-remove-confirm="">
          {t`Remove media permanently`}
        </Button>
        <Button type="text" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

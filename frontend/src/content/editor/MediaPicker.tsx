// Choosing from Assets: the project's active assets, 25 a page, searched by the start of their
// name; "Use" attaches one to the copy on screen (nothing is saved until the post is). A file not
// in Assets yet is added through the Assets import, and an unfinished import is resumed here too.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useState } from 'react';

import { Input } from '../../components/form/Input';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { useAssetOpeners } from '../../assetLibrary/openAssets';
import { useRequest } from '../../lib/useRequest';
import { MEDIA_STATE_TEXTS } from '../../media/mediaFacts';
import type { MediaState } from '../../media/mediaRecord';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { useAssetWorkspace } from '../../workspace/AssetWorkspace';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../../workspace/projectErrors';
import { changeVariant } from './draft';
import { attach } from './PostMedia';
import { useEditorWorkspace } from './workspace';

interface AssetRow {
  id: string;
  name: string;
  state: string;
}

interface AssetPage {
  items: AssetRow[];
  nextCursor: string | null;
}

export const PICKER_PAGE = 25;
const SEARCH_WAIT_MS = 250;

function pageOf(answer: unknown): AssetPage {
  const body = (typeof answer === 'object' && answer !== null ? answer : {}) as { items?: unknown; nextCursor?: unknown };
  const items = (Array.isArray(body.items) ? body.items : []).filter(
    (row): row is AssetRow => typeof row === 'object' && row !== null && typeof (row as AssetRow).id === 'string' && typeof (row as AssetRow).name === 'string',
  );
  return { items, nextCursor: typeof body.nextCursor === 'string' ? body.nextCursor : null };
}

/**
 * The picker's way into the Assets import: resume the one unfinished import, else add an asset,
 * which needs a known project that isn't archived.
 */
export function pickerImport(state: { importDraft: boolean; project: Pick<ProjectRecord, 'archived'> | undefined; paused: boolean }): {
  action: 'add' | 'resume';
  enabled: boolean;
} {
  if (state.importDraft) return { action: 'resume', enabled: !state.paused };
  return { action: 'add', enabled: !state.paused && state.project !== undefined && state.project.archived !== true };
}

export function MediaPicker({ panelId, max }: { panelId: string; max: number }) {
  const { t, i18n } = useLingui();
  const { request, paused, records } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const { draft, setDraft } = useEditorWorkspace();
  const assets = useAssetWorkspace();
  const project = draft === null ? undefined : records.get(draft.projectId);
  const openers = useAssetOpeners(project);
  const importing = pickerImport({ importDraft: assets.draft !== null, project, paused });
  const [typed, setTyped] = useState('');
  const [search, setSearch] = useState('');
  const [cursors, setCursors] = useState<string[]>([]);
  useEffect(() => {
    const timer = setTimeout(() => {
      setSearch(typed.trim());
      setCursors([]);
    }, SEARCH_WAIT_MS);
    return () => clearTimeout(timer);
  }, [typed]);
  const projectId = draft?.projectId ?? '';
  const cursor = cursors.at(-1);
  // A finished import (or any change in Assets) lists the assets again.
  const key = paused || projectId === '' ? null : JSON.stringify([projectId, search, cursor ?? '', assets.refresh]);
  const { data, error, loading, reload } = useRequest(key, async (signal) => {
    const query = new URLSearchParams({ status: 'active', limit: String(PICKER_PAGE) });
    if (search !== '') query.set('search', search);
    if (cursor !== undefined) query.set('cursor', cursor);
    return pageOf(await request<unknown>(`/projects/${encodeURIComponent(projectId)}/assets?${query}`, { signal }));
  });
  if (draft === null) return <p className="p-5">{t`This draft is closed.`}</p>;
  const attached = new Set(draft.variants[draft.variant]?.media.map((m) => m.mediaId) ?? []);
  const full = attached.size >= max;
  const use = (id: string) =>
    setDraft((held) => {
      if (held === null || held.key !== draft.key) return held;
      const variant = held.variants[held.variant];
      return variant === undefined ? held : changeVariant(held, held.variant, { media: attach(variant.media, [id], max) });
    });
  const rows = data?.items ?? [];
  return (
    <div className="flex min-h-full flex-col" data-media-picker>
      <div className="flex flex-col gap-3 p-5">
        <p className="text-sm text-muted">{t`Pick a file from your Assets to use in this content. Nothing changes until you save the content.`}</p>
        <div className="flex">
          {importing.action === 'resume' ? (
            <Button size="small" type="outlined" disabled={!importing.enabled} onClick={() => openers.resumeImport()} data-picker-import="resume">
              {t`Resume unfinished asset`}
            </Button>
          ) : (
            <Button size="small" type="outlined" disabled={!importing.enabled} onClick={() => openers.startImport(undefined, panelId)} data-picker-import="add">
              {t`Add asset`}
            </Button>
          )}
        </div>
        <Input aria-label={t`Search assets`} placeholder={t`Search assets`} value={typed} onChange={(e) => setTyped(e.target.value)} />
        {error !== null && error !== undefined && (
          <Notice tone="bad" action={<Button size="small" type="outlined" onClick={reload}>{t`Try again`}</Button>}>
            {t`Assets could not be loaded.`}
          </Notice>
        )}
        {!loading && error === null && rows.length === 0 && <p className="text-sm text-muted">{search !== '' ? t`No matching assets.` : t`No assets yet.`}</p>}
        {rows.length > 0 && (
          <table className="w-full text-sm">
            <thead>
              <tr className="text-left text-muted">
                <th className="py-1 font-medium">{t`Asset`}</th>
                <th className="py-1 font-medium">{t`State`}</th>
                <th className="py-1 font-medium">{t`Use`}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => {
                const state = MEDIA_STATE_TEXTS[row.state as MediaState];
                return (
                  <tr key={row.id} className="border-t border-border" data-asset-row={row.id}>
                    <td className="py-2 pr-2 break-all">{row.name}</td>
                    <td className="py-2 pr-2">{state === undefined ? row.state : <Badge tone={state.tone}>{i18n._(state.label)}</Badge>}</td>
                    <td className="py-2">
                      {attached.has(row.id) ? (
                        <span className="text-muted">{t`Selected`}</span>
                      ) : (
                        <Button size="small" type="outlined" disabled={full || draft.busy} onClick={() => use(row.id)}>
                          {t`Use`}
                        </Button>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        {(cursors.length > 0 || data?.nextCursor) && (
          <div className="flex gap-2">
            <Button size="small" type="outlined" color="neutral" disabled={cursors.length === 0} onClick={() => setCursors((c) => c.slice(0, -1))}>
              {t`Previous page`}
            </Button>
            <Button size="small" type="outlined" color="neutral" disabled={!data?.nextCursor} onClick={() => data?.nextCursor && setCursors((c) => [...c, data.nextCursor!])}>
              {t`Next page`}
            </Button>
          </div>
        )}
      </div>
      <SheetFooter>
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Back to content`}
        </Button>
      </SheetFooter>
    </div>
  );
}

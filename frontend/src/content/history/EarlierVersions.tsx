// A post's saved revisions, newest first, a page of 25 at a time; any one can be viewed, checked
// or opened in the editor to be saved again as the newest.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { useRequest } from '../../lib/useRequest';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import { contentSaveErrorText } from '../list/standIn';

export interface RevisionRow {
  id: string;
  number: number;
  internalTitle: string;
}

interface RevisionPage {
  items: RevisionRow[];
  nextBefore: string | null;
}

function readPage(answer: unknown): RevisionPage {
  const a = (answer ?? {}) as { items?: unknown; nextBefore?: unknown };
  const items = Array.isArray(a.items)
    ? a.items.flatMap((r: unknown) => {
        const { id, number, internalTitle } = (r ?? {}) as Partial<RevisionRow>;
        return typeof id === 'string' && typeof number === 'number' ? [{ id, number, internalTitle: typeof internalTitle === 'string' ? internalTitle : '' }] : [];
      })
    : [];
  return { items, nextBefore: typeof a.nextBefore === 'string' && a.nextBefore !== '' ? a.nextBefore : null };
}

export function revisionsPath(contentId: string, before: string | undefined): string {
  const path = `/content/${encodeURIComponent(contentId)}/revisions?limit=25`;
  return before === undefined ? path : `${path}&before=${encodeURIComponent(before)}`;
}

export interface EarlierVersionsProps {
  contentId: string;
  onView: (revision: RevisionRow) => void;
}

export function EarlierVersions({ contentId, onView }: EarlierVersionsProps) {
  const { t } = useLingui();
  const { request, paused } = useProjectWorkspace();
  const { refresh } = useContentWorkspace();
  // The cursors of the pages shown before this one; the last is this page's.
  const [stack, setStack] = useState<string[]>([]);
  const before = stack.at(-1);
  const path = revisionsPath(contentId, before);
  const page = useRequest(paused ? null : `${path}:${refresh}`, async (signal) => readPage(await request(path, { signal })));
  const rows = page.data?.items ?? [];
  const next = page.data?.nextBefore ?? null;

  return (
    <div className="flex flex-col gap-3 p-5">
      <p data-panel-focus tabIndex={-1} className="text-sm text-muted outline-none">
        {t`See or restore an earlier version of this post`}
      </p>
      {page.loading && (
        <p role="status" className="text-sm text-muted">
          {t`Loading history…`}
        </p>
      )}
      {page.error !== null && (
        <Notice
          tone="bad"
          action={
            <Button type="outlined" size="small" onClick={page.reload}>
              {t`Retry`}
            </Button>
          }
        >
          {contentSaveErrorText(page.error)}
        </Notice>
      )}
      {!page.loading && page.error === null && rows.length === 0 && <p className="text-sm text-muted">{t`No earlier versions.`}</p>}
      {rows.length > 0 && (
        <table className="w-full text-[13px]">
          <thead>
            <tr className="text-left text-muted">
              <th className="py-1 font-medium">{t`Version`}</th>
              <th className="py-1 font-medium">{t`Name`}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => {
              const number = row.number;
              return (
                <tr key={row.id} className="border-t border-border">
                  <td className="py-1.5 tabular-nums">v{number}</td>
                  <td className="py-1.5 break-words">{row.internalTitle}</td>
                  <td className="py-1.5 text-right">
                    <Button size="small" type="text" onClick={() => onView(row)}>
                      {t`View version ${number}`}
                    </Button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <div className="flex gap-2">
        <Button size="small" type="outlined" disabled={stack.length === 0} onClick={() => setStack((s) => s.slice(0, -1))}>
          {t`Newer versions`}
        </Button>
        <Button size="small" type="outlined" disabled={next === null} onClick={() => next !== null && setStack((s) => [...s, next])}>
          {t`Older versions`}
        </Button>
      </div>
    </div>
  );
}

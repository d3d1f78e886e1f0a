// Every saved reference to a media file, current and historical, 25 at a time.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Button } from '../components/ui/Button';
import { useRequest } from '../lib/useRequest';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';

export interface UsageRow {
  contentTitle: string;
  variantKey: string;
  revisionId: string;
  revisionNumber?: number;
  current: boolean;
  contentArchived: boolean;
  position: number;
  altText: string;
}

export interface UsagePage {
  items: UsageRow[];
  nextCursor: string | null;
}

export function usageRowsOf(value: unknown): UsageRow[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((row) => {
    if (typeof row !== 'object' || row === null) return [];
    const r = row as Record<string, unknown>;
    const out: UsageRow = {
      contentTitle: typeof r.contentTitle === 'string' ? r.contentTitle : '',
      variantKey: typeof r.variantKey === 'string' ? r.variantKey : '',
      revisionId: typeof r.revisionId === 'string' ? r.revisionId : '',
      current: r.current === true,
      contentArchived: r.contentArchived === true,
      position: typeof r.position === 'number' ? r.position : 0,
      altText: typeof r.altText === 'string' ? r.altText : '',
    };
    if (typeof r.revisionNumber === 'number') out.revisionNumber = r.revisionNumber;
    return [out];
  });
}

export function ReferenceInventory({ mediaId, first, references }: { mediaId: string; first: UsagePage; references: number }) {
  const { t } = useLingui();
  const { request, paused } = useProjectWorkspace();
  // Cursors of the pages shown before; the first page came with the impact.
  const [cursors, setCursors] = useState<string[]>([]);
  const cursor = cursors.at(-1);
  const later = useRequest<UsagePage>(cursor === undefined || paused ? null : `${mediaId}\u0000${cursor}`, async (signal) => {
    const answer = await request<{ items?: unknown; nextCursor?: unknown }>(
      `/media/${encodeURIComponent(mediaId)}/usage?limit=25&cursor=${encodeURIComponent(cursor!)}`,
      { signal },
    );
    return { items: usageRowsOf(answer?.items), nextCursor: typeof answer?.nextCursor === 'string' && answer.nextCursor !== '' ? answer.nextCursor : null };
  });
  const page = cursor === undefined ? first : later.data;
  const usagePageNumber = cursors.length + 1;
  const rowsShown = page?.items.length ?? 0;

  return (
    <section className="flex flex-col gap-2" data-reference-inventory="">
      <h4 className="text-[13px] font-semibold">{t`Retained reference inventory`}</h4>
      <p className="text-[13px] text-muted">
        {t`Current and historical revisions, active and archived content. Page ${usagePageNumber}; ${rowsShown} rows shown of ${references} references.`}
      </p>
      {page !== undefined && page.items.length > 0 && (
        <div className="overflow-x-auto">
          <table className="w-full text-left text-[13px]">
            <thead className="text-muted">
              <tr>
                <th className="py-1 pr-2 font-medium">{t`Content`}</th>
                <th className="py-1 pr-2 font-medium">{t`Variant`}</th>
                <th className="py-1 pr-2 font-medium">{t`Revision`}</th>
                <th className="py-1 pr-2 font-medium">{t`Record state`}</th>
                <th className="py-1 pr-2 font-medium">{t`Order`}</th>
                <th className="py-1 font-medium">{t`Accessibility text`}</th>
              </tr>
            </thead>
            <tbody>
              {page.items.map((row, i) => (
                <tr key={`${row.revisionId}-${row.variantKey}-${row.position}-${i}`} className="border-t border-border">
                  <td className="py-1 pr-2">{row.contentTitle}</td>
                  <td className="py-1 pr-2">{row.variantKey}</td>
                  <td className="py-1 pr-2">
                    {row.revisionNumber ?? ''} {row.current ? t`Current` : t`Historical`}
                  </td>
                  <td className="py-1 pr-2">{row.contentArchived ? t`Archived content` : t`Active content`}</td>
                  <td className="py-1 pr-2">{row.position + 1}</td>
                  <td className="py-1">{row.altText !== '' ? row.altText : t`No accessibility text`}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <div className="flex gap-2">
        {cursors.length > 0 && (
          <Button size="small" type="outlined" onClick={() => setCursors((c) => c.slice(0, -1))}>
            {t`Previous references`}
          </Button>
        )}
        {later.error !== null && cursor !== undefined && (
          <Button size="small" type="outlined" onClick={later.reload}>
            {t`Retry references`}
          </Button>
        )}
        {page?.nextCursor != null && (
          <Button
            size="small"
            type="outlined"
            onClick={() => {
              const next = page.nextCursor;
              if (next !== null) setCursors((c) => [...c, next]);
            }}
          >
            {t`More references`}
          </Button>
        )}
      </div>
    </section>
  );
}

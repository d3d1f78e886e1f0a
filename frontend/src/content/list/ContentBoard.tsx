// The board: one column per stage, a card per post, left to right as posts move along.
import { useLingui } from '@lingui/react/macro';
import { AlertTriangle } from 'lucide-react';

import { Badge } from '../../components/ui/Badge';
import type { ContentRow } from './contentRows';
import { STAGE_LABELS, TYPE_LABELS } from './contentRows';
import { LabelChips } from './LabelChips';
import { STAGE_ORDER, type Stage } from './listRules';
import { PostThumb } from './PostThumb';
import { platformName } from '../model/mediaTypes';

export interface ContentBoardProps {
  rows: readonly ContentRow[];
  onOpen: (row: ContentRow) => void;
}

function Card({ row, onOpen }: { row: ContentRow; onOpen: (row: ContentRow) => void }) {
  const { t, i18n } = useLingui();
  return (
    <li>
      <button
        type="button"
        data-post-card={row.id}
        onClick={() => onOpen(row)}
        className="flex w-full flex-col gap-1.5 rounded-md border border-border bg-surface p-2.5 text-left shadow-xs hover:border-border-strong focus-visible:border-accent focus-visible:outline-none"
      >
        <span className="flex items-start gap-2">
          <PostThumb mediaId={row.thumbMediaId} />
          <span className="min-w-0 flex-1 text-[13px] font-medium break-words text-text">{row.internalTitle}</span>
          {row.failed && <AlertTriangle aria-label={t`A destination needs attention`} className="size-4 shrink-0 text-bad" />}
        </span>
        <span className="flex flex-wrap items-center gap-1.5 text-[11px] text-muted">
          {row.contentType !== null && <Badge>{i18n._(TYPE_LABELS[row.contentType])}</Badge>}
          {row.archivedAt !== null && <Badge>{t`Archived`}</Badge>}
          {row.destinations.length > 0 && <span>{row.destinations.map(platformName).join(', ')}</span>}
        </span>
        <LabelChips labels={row.labels} most={3} />
      </button>
    </li>
  );
}

export function ContentBoard({ rows, onOpen }: ContentBoardProps) {
  const { i18n } = useLingui();
  const shown: Stage[] = STAGE_ORDER.filter((stage) => stage !== 'scheduled' || rows.some((r) => r.stage === 'scheduled'));
  return (
    <div data-slot="content-board" className="grid auto-cols-[minmax(220px,1fr)] grid-flow-col gap-3 overflow-x-auto pb-2">
      {shown.map((stage) => {
        const cards = rows.filter((r) => r.stage === stage);
        const label = i18n._(STAGE_LABELS[stage]);
        return (
          <section key={stage} aria-label={label} className="flex min-w-0 flex-col gap-2 rounded-lg bg-sunk/60 p-2">
            <h3 className="flex items-center justify-between px-1 text-[12px] font-semibold text-muted">
              <span>{label}</span>
              <span className="tabular-nums">{cards.length}</span>
            </h3>
            <ul className="flex flex-col gap-2">
              {cards.map((row) => (
                <Card key={row.id} row={row} onOpen={onOpen} />
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}

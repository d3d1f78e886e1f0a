// A proposal of site changes as a session's panel shows it: what waits, what it is worth, each
// change with where it stands, and the way into the review of that audit's changes.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { FileDiff } from 'lucide-react';

import { Badge, type BadgeTone } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { useOpenReviewSheet } from './ReviewSheet';
import { readProposalSummary, type ChangeSummaryView } from './summary';
import { dayText } from './texts';

export interface ProposalViewCardProps {
  /** The view's `visibility` value. */
  summary: unknown;
  title: string;
  projectId: string;
  projectName: string;
}

function ChangeState({ state }: { state: string }) {
  const { t } = useLingui();
  const shown: Record<string, [string, BadgeTone]> = {
    pending: [t`Waiting`, 'warn'],
    accepted: [t`Accepted`, 'ok'],
    declined: [t`Declined`, 'neutral'],
    superseded: [t`Replaced`, 'neutral'],
    undone: [t`Undone`, 'neutral'],
  };
  const found = shown[state];
  return found === undefined ? null : <Badge tone={found[1]}>{found[0]}</Badge>;
}

function ChangeRow({ change }: { change: ChangeSummaryView }) {
  const points = change.points;
  return (
    <li data-summary-change={change.id} className="flex items-start gap-2 py-2">
      <div className="min-w-0 flex-1">
        <p className="text-sm break-words">{change.title || change.file}</p>
        <p className="font-mono text-[12px] break-all text-muted">{change.file}</p>
      </div>
      {points !== null && points > 0 && <span className="shrink-0 text-[12.5px] text-muted">{plural(points, { one: '# point', other: '# points' })}</span>}
      <ChangeState state={change.state} />
    </li>
  );
}

export function ProposalViewCard({ summary, title, projectId, projectName }: ProposalViewCardProps) {
  const { t } = useLingui();
  const openReview = useOpenReviewSheet({ id: projectId, name: projectName });
  const p = readProposalSummary(summary);
  const waiting = p.pending;
  const points = p.points;
  const day = dayText(p.proposedAt);
  const status =
    waiting > 0
      ? plural(waiting, { one: '# proposed change waits for you', other: '# proposed changes wait for you' })
      : p.state === 'superseded'
        ? t`A newer audit replaced these changes`
        : t`Every proposed change has been decided.`;
  const snapshotId = p.snapshotId;
  return (
    <div data-visibility-card={p.state || 'unknown'} className="flex h-full justify-center overflow-auto p-6">
      <div className="flex w-full max-w-[34rem] flex-col gap-3 self-start rounded-lg border border-border bg-surface p-4">
        <div className="flex items-center gap-2.5">
          <FileDiff aria-hidden size={18} className="shrink-0 text-muted" />
          <h3 className="min-w-0 flex-1 truncate text-[15px] font-semibold">{title}</h3>
        </div>
        <div className="flex flex-col gap-0.5">
          <p data-summary-status="" className="text-sm font-medium">
            {status}
            {waiting > 0 && points > 0 && <span className="font-normal text-muted"> · {plural(points, { one: '# point', other: '# points' })}</span>}
          </p>
          {p.proposedAt !== null && <p className="text-[12.5px] text-muted">{t`From the audit on ${day}.`}</p>}
        </div>
        {p.changes.length > 0 && (
          <ul className="divide-y divide-border border-y border-border">
            {p.changes.map((c, i) => (
              <ChangeRow key={`${c.id}-${i}`} change={c} />
            ))}
          </ul>
        )}
        {waiting > 0 && snapshotId !== null && (
          <Button className="self-start" onClick={() => openReview(snapshotId)}>
            {t`Review changes`}
          </Button>
        )}
      </div>
    </div>
  );
}

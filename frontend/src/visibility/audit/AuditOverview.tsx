// The audit part of the Visibility page: the two scores with their change, and the findings of
// the latest audit with what is being done about each. Sheets open over the page for a score's
// history, a score's checks and one finding.
import { msg, plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useMemo } from 'react';

import { Badge, type BadgeTone } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { useProjectPanels } from '../../panels/ProjectPanels';
import type { ProjectRecord } from '../../workspace/projectErrors';
import { useAuditData } from './data';
import { FindingSheet } from './FindingSheet';
import { dayOf, impactLabel, noteLabel, SCORE_LINES, SCORE_TITLES, STATUS_LABELS } from './labels';
import { findingRows, scoreChange, scoreOf, type Audit, type FindingGroup, type FindingRow, type FindingStatus, type ScoreKind } from './model';
import { ScoreHistorySheet } from './ScoreHistorySheet';
import { ScoreSheet } from './ScoreSheet';

const STATUS_TITLE = msg`Finding`;

/** Openers of the audit sheets; a sheet opened from another passes that one as its parent. */
export function useAuditSheets(project: ProjectRecord) {
  const { i18n } = useLingui();
  const { openPanel } = useProjectPanels();
  const openFinding = (key: string, parentId?: string) =>
    openPanel(() => i18n._(STATUS_TITLE), (id) => <FindingSheet project={project} rowKey={key} panelId={id} />, parentId, 480, `audit-finding\n${project.id}\n${key}`);
  const openScore = (kind: ScoreKind) =>
    openPanel(
      () => i18n._(SCORE_TITLES[kind]),
      (id) => <ScoreSheet project={project} kind={kind} onOpenFinding={(key) => openFinding(key, id)} />,
      undefined,
      460,
      `audit-score\n${project.id}\n${kind}`,
    );
  const openHistory = (kind: ScoreKind) =>
    openPanel(() => i18n._(SCORE_TITLES[kind]), () => <ScoreHistorySheet project={project} kind={kind} />, undefined, 520, `audit-history\n${project.id}\n${kind}`);
  return { openFinding, openScore, openHistory };
}

const STATUS_TONES: Record<FindingStatus, BadgeTone> = {
  review: 'info',
  open: 'warn',
  fixable: 'warn',
  accepted: 'ok',
  declined: 'neutral',
  resolved: 'ok',
  suggest: 'neutral',
};

function ScoreTile({ kind, items, onOpen, onHistory }: { kind: ScoreKind; items: Audit[]; onOpen: () => void; onHistory: () => void }) {
  const { t, i18n } = useLingui();
  const latest = items[0];
  const value = latest === undefined ? undefined : scoreOf(latest, kind);
  const change = useMemo(() => scoreChange(items, kind), [items, kind]);
  const since = dayOf(change?.since) ?? '–';
  const signed = change === undefined ? undefined : change.value > 0 ? `+${change.value}` : change.value < 0 ? `−${-change.value}` : '±0';
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-1 rounded-xl border border-border bg-surface p-4">
      <button type="button" onClick={onOpen} className="flex flex-col gap-1 text-left">
        <span className="text-sm font-semibold text-text">{i18n._(SCORE_TITLES[kind])}</span>
        <span className="text-xs text-muted">{i18n._(SCORE_LINES[kind])}</span>
        <span className="text-3xl font-semibold tabular-nums text-text">{value ?? '–'}</span>
      </button>
      <div className="flex items-center justify-between gap-2 text-xs text-muted">
        <span data-trend>{signed === undefined ? '' : `${signed} ${t`since ${since}`}`}</span>
        <Button type="text" size="small" onClick={onHistory}>
          {t`History`}
        </Button>
      </div>
    </div>
  );
}

function FindingLine({ row, onOpen }: { row: FindingRow; onOpen: () => void }) {
  const { i18n } = useLingui();
  const note = noteLabel(row.note, row.at, row.status);
  const impact = impactLabel(i18n, row.finding.impact);
  return (
    <li>
      <button type="button" onClick={onOpen} className="flex w-full flex-wrap items-center gap-x-3 gap-y-1 rounded-md px-2 py-2 text-left hover:bg-hover">
        <span className="min-w-0 flex-1 basis-60 text-sm break-words text-text">{row.finding.title === '' ? '–' : row.finding.title}</span>
        {impact !== undefined && <span className="text-xs text-muted">{impact}</span>}
        {note !== undefined && <span className="text-xs text-muted">{note}</span>}
        <Badge tone={STATUS_TONES[row.status]}>{i18n._(STATUS_LABELS[row.status])}</Badge>
      </button>
    </li>
  );
}

function FindingsTable({ rows, since, onOpen }: { rows: FindingRow[]; since: string | undefined; onOpen: (key: string) => void }) {
  const { t } = useLingui();
  if (rows.length === 0) return <p className="text-sm text-muted">{t`No findings: every check passes.`}</p>;
  const open = rows.filter((r) => r.group === 'open').length;
  const titles: Record<FindingGroup, string> = {
    open: t`Open findings`,
    offsite: t`Off-site suggestions`,
    resolved: since === undefined ? t`Resolved` : t`Resolved since ${since}`,
  };
  return (
    <div className="flex flex-col gap-3">
      <p className="text-xs text-muted">{plural(open, { one: '# open · highest impact first', other: '# open · highest impact first' })}</p>
      {(['open', 'offsite', 'resolved'] as const).map((group) => {
        const inGroup = rows.filter((r) => r.group === group);
        if (inGroup.length === 0) return null;
        return (
          <section key={group} aria-label={titles[group]}>
            <h3 className="px-2 text-sm font-semibold text-text">{titles[group]}</h3>
            <ul>
              {inGroup.map((row) => (
                <FindingLine key={`${row.group}\n${row.key}`} row={row} onOpen={() => onOpen(row.key)} />
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}

export function AuditOverview({ project }: { project: ProjectRecord }) {
  const { t, i18n } = useLingui();
  const { items, latest, previous, review, reviewStatus } = useAuditData(project.id);
  const { openFinding, openScore, openHistory } = useAuditSheets(project);
  const rows = useMemo(() => (latest === undefined ? [] : findingRows(latest, previous, review, i18n.locale)), [latest, previous, review, i18n.locale]);
  // Until the review state is read, a finding's status isn't known: nothing is better than a guess.
  if (latest === undefined || items.length === 0 || reviewStatus === 'loading') return null;
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap gap-3">
        {(['seo', 'aeo'] as const).map((kind) => (
          <ScoreTile key={kind} kind={kind} items={items} onOpen={() => openScore(kind)} onHistory={() => openHistory(kind)} />
        ))}
      </div>
      <section aria-label={t`Findings`} className="flex flex-col gap-2">
        <FindingsTable rows={rows} since={dayOf(previous?.auditedAt)} onOpen={(key) => openFinding(key)} />
      </section>
    </div>
  );
}

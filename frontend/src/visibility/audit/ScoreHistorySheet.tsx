// One score over the last audits: a line that breaks where audits stop being comparable and
// leaves a gap for every week orvanta wasn't open to run the audit.
import { useLingui } from '@lingui/react/macro';
import { useMemo } from 'react';

import type { ProjectRecord } from '../../workspace/projectErrors';
import { useAuditData } from './data';
import { breakExplained, breakMark, dayOf, GAP_TIP, missedExplained, SCORE_MEANING } from './labels';
import { historyPoints, type HistoryPoint, type ScoreKind } from './model';

const W = 420;
const H = 180;
const PAD = { left: 28, right: 12, top: 24, bottom: 22 };

/** The chart's pieces: the points placed, and the runs of points joined by a line. */
function layout(points: readonly HistoryPoint[]) {
  const first = points[0]?.at ?? 0;
  const last = points.at(-1)?.at ?? first;
  const span = Math.max(1, last - first);
  const x = (at: number) => (points.length === 1 ? (PAD.left + W - PAD.right) / 2 : PAD.left + ((at - first) / span) * (W - PAD.left - PAD.right));
  const y = (v: number) => PAD.top + (1 - Math.min(100, Math.max(0, v)) / 100) * (H - PAD.top - PAD.bottom);
  const lines: string[] = [];
  let current: string[] = [];
  for (const p of points) {
    if (p.value === undefined || p.break !== null) {
      if (current.length > 1) lines.push(current.join(' '));
      current = [];
    }
    if (p.value !== undefined) current.push(`${x(p.at).toFixed(1)},${y(p.value).toFixed(1)}`);
  }
  if (current.length > 1) lines.push(current.join(' '));
  return { x, y, lines };
}

function HistoryChart({ points, label }: { points: readonly HistoryPoint[]; label: string }) {
  const { i18n } = useLingui();
  const { x, y, lines } = layout(points);
  return (
    <svg viewBox={`0 0 ${W} ${H}`} role="img" aria-label={label} className="w-full text-accent">
      {[0, 50, 100].map((v) => (
        <g key={v} className="text-faint">
          <line x1={PAD.left} x2={W - PAD.right} y1={y(v)} y2={y(v)} stroke="currentColor" strokeOpacity={0.25} />
          <text x={PAD.left - 6} y={y(v) + 4} textAnchor="end" fontSize={10} fill="currentColor">
            {v}
          </text>
        </g>
      ))}
      {lines.map((line) => (
        <polyline key={line} points={line} fill="none" stroke="currentColor" strokeWidth={2} strokeLinejoin="round" />
      ))}
      {points.map((p, i) => {
        const day = dayOf(p.at) ?? '–';
        const mark = breakMark(p);
        return (
          <g key={`${p.at}-${i}`} data-point={p.value === undefined ? 'gap' : 'audit'}>
            {mark !== undefined && (
              <g data-break={p.break} className="text-muted">
                <line x1={x(p.at)} x2={x(p.at)} y1={PAD.top - 6} y2={H - PAD.bottom} stroke="currentColor" strokeDasharray="3 3" />
                <text x={x(p.at) + 3} y={PAD.top - 10} fontSize={10} fill="currentColor">
                  {mark}
                </text>
              </g>
            )}
            {p.value === undefined ? (
              <circle cx={x(p.at)} cy={H - PAD.bottom} r={3.5} fill="var(--color-surface, white)" stroke="currentColor" className="text-faint">
                <title>{`${day} ${i18n._(GAP_TIP)}`}</title>
              </circle>
            ) : (
              <circle cx={x(p.at)} cy={y(p.value)} r={3.5} fill="currentColor">
                <title>{`${day}: ${p.value}`}</title>
              </circle>
            )}
          </g>
        );
      })}
    </svg>
  );
}

export function ScoreHistorySheet({ project, kind }: { project: ProjectRecord; kind: ScoreKind }) {
  const { t, i18n } = useLingui();
  const { items, runs } = useAuditData(project.id);
  const points = useMemo(() => historyPoints(items, kind, runs), [items, kind, runs]);
  if (points.length === 0) return <div className="px-5 py-4 text-sm text-muted">–</div>;
  const notes = points.flatMap((p) => breakExplained(p) ?? []);
  const missed = missedExplained(points, i18n.locale);
  return (
    <div className="flex flex-col gap-4 px-5 py-4">
      <HistoryChart points={points} label={t`Score history`} />
      {(notes.length > 0 || missed !== undefined) && (
        <ul className="flex list-disc flex-col gap-1 pl-5 text-sm text-muted">
          {notes.map((note) => (
            <li key={note}>{note}</li>
          ))}
          {missed !== undefined && <li>{missed}</li>}
        </ul>
      )}
      <p className="text-sm text-muted">{i18n._(SCORE_MEANING)}</p>
    </div>
  );
}

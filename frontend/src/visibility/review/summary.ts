// The summary of a kept proposal that a session's panel view of kind "visibility" carries. The
// desktop refreshes it whenever the proposal changes; anything of another type reads as empty.

export interface ChangeSummaryView {
  id: string;
  title: string;
  file: string;
  op: string;
  impact: string;
  points: number | null;
  state: string;
}

export interface ProposalSummaryView {
  snapshotId: string | null;
  proposedAt: number | null;
  git: boolean | null;
  count: number;
  pending: number;
  points: number;
  state: string;
  changes: ChangeSummaryView[];
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const whole = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : null);

export function readProposalSummary(value: unknown): ProposalSummaryView {
  const v = isObj(value) ? value : {};
  const changes = Array.isArray(v.changes)
    ? v.changes.filter(isObj).map((c) => ({
        id: text(c.id),
        title: text(c.title),
        file: text(c.file),
        op: text(c.op),
        impact: text(c.impact),
        points: whole(c.points),
        state: text(c.state),
      }))
    : [];
  return {
    snapshotId: typeof v.snapshotId === 'string' && v.snapshotId !== '' ? v.snapshotId : null,
    proposedAt: typeof v.proposedAt === 'number' && Number.isFinite(v.proposedAt) ? v.proposedAt : null,
    git: typeof v.git === 'boolean' ? v.git : null,
    count: whole(v.count) ?? changes.length,
    pending: whole(v.pending) ?? 0,
    points: whole(v.points) ?? 0,
    state: text(v.state),
    changes,
  };
}

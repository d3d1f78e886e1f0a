// The rules of the review of proposed site changes. The review pins the proposal and its digest
// as they were when it opened: every decision it sends is about what the person saw, and it stops
// sending once the proposal moved on underneath (an agent re-proposed, another window decided).

import type { StaleChange } from '../types';

/** The fields the review reads of one change of a proposal in the review state. */
export interface ReviewChangeView {
  id: string;
  title: string;
  file: string;
  op: string;
  impact: string;
  checkId: string;
  checkIds: string[];
  why: string;
  what: string;
  sha256: string;
  state: string;
  /** Undefined for a change that isn't pending (no fit check ran). */
  fits: boolean | undefined;
  misfit: { reason: string; message: string } | undefined;
}

/** The fields the review reads of one proposal in the review state. */
export interface ReviewProposalView {
  snapshotId: string;
  digest: string;
  siteFolder: string;
  git: boolean;
  branch: string | null;
  proposedAt: number | null;
  sameFolder: boolean;
  state: string;
  pending: number;
  changes: ReviewChangeView[];
}

export interface ReviewStateView {
  proposals: ReviewProposalView[];
}

export type ReviewStatus = 'loading' | 'ready' | 'error' | 'browser';

export type Choice = 'accept' | 'decline';
export type Choices = Readonly<Record<string, Choice>>;
export type Conflicts = Readonly<Record<string, string>>;

const isPendingProposal = (p: ReviewProposalView) => p.state === 'pending' && p.pending > 0;

/**
 * The proposal a review opens on: the asked snapshot while it still waits, otherwise the first
 * proposal that waits (an older session's card leads to what waits now); null when none waits.
 */
export function openedProposal(state: ReviewStateView | undefined, snapshotId?: string): ReviewProposalView | null {
  const waiting = (state?.proposals ?? []).filter(isPendingProposal);
  if (snapshotId !== undefined) {
    const asked = waiting.find((p) => p.snapshotId === snapshotId);
    if (asked !== undefined) return asked;
  }
  return waiting[0] ?? null;
}

/** The opened proposal as the review state has it now, or null once it is gone. */
export function currentOf(state: ReviewStateView | undefined, opened: ReviewProposalView): ReviewProposalView | null {
  return state?.proposals.find((p) => p.snapshotId === opened.snapshotId) ?? null;
}

/** Decisions can no longer be sent: the opened proposal is gone or carries another digest. */
export function isFrozen(status: ReviewStatus, state: ReviewStateView | undefined, opened: ReviewProposalView): boolean {
  if (status !== 'ready' || state === undefined) return false;
  const current = currentOf(state, opened);
  return current === null || current.digest !== opened.digest;
}

/**
 * The changes the review lists: the opened proposal's pending ones, each as the review state has
 * it now while not frozen (so a fresh fit and hash show). A frozen review keeps what it opened.
 */
export function listedChanges(opened: ReviewProposalView, current: ReviewProposalView | null, frozen: boolean): ReviewChangeView[] {
  const pending = opened.changes.filter((c) => c.state === 'pending');
  if (frozen || current === null) return pending;
  return pending.map((c) => current.changes.find((n) => n.id === c.id) ?? c);
}

/** Nothing can be accepted: the proposal was prepared for another site folder than the one set now. */
export function isBlocked(opened: ReviewProposalView, current: ReviewProposalView | null): boolean {
  return !(current ?? opened).sameFolder;
}

export const MISFIT_DEFAULT = 'misfit-default';

/**
 * Why a change no longer fits: what a refused apply said of it, else the review state's misfit
 * (its sentence, or `MISFIT_DEFAULT` for the general one); null while it fits.
 */
export function conflictOf(change: ReviewChangeView, conflicts: Conflicts): string | null {
  const refused = conflicts[change.id];
  if (refused !== undefined) return refused;
  if (change.fits !== false) return null;
  const message = change.misfit?.message ?? '';
  return message !== '' ? message : MISFIT_DEFAULT;
}

export type AcceptBlock = 'frozen' | 'conflict' | 'desktop' | 'blocked';

export interface ChangeRules {
  frozen: boolean;
  blocked: boolean;
  desktop: boolean;
}

/** Why Accept is off for a change, first that applies; null when it can be accepted. */
export function acceptBlock(conflict: string | null, rules: ChangeRules): AcceptBlock | null {
  if (rules.frozen) return 'frozen';
  if (conflict !== null) return 'conflict';
  if (!rules.desktop) return 'desktop';
  if (rules.blocked) return 'blocked';
  return null;
}

export const declineAllowed = (rules: ChangeRules) => rules.desktop && !rules.frozen;

/** What the frozen review says: a newer audit waits, the same proposal moved on, or it was decided elsewhere. */
export type FrozenKind = 'newer' | 'again' | 'elsewhere';

export function frozenKind(state: ReviewStateView | undefined, opened: ReviewProposalView): FrozenKind {
  const waiting = (state?.proposals ?? []).filter(isPendingProposal);
  if (waiting.some((p) => p.snapshotId !== opened.snapshotId)) return 'newer';
  if (waiting.some((p) => p.snapshotId === opened.snapshotId)) return 'again';
  return 'elsewhere';
}

/** The proposal "Review the newer changes" opens: the first waiting one of another snapshot. */
export function newerProposal(state: ReviewStateView | undefined, opened: ReviewProposalView): ReviewProposalView | null {
  return (state?.proposals ?? []).filter(isPendingProposal).find((p) => p.snapshotId !== opened.snapshotId) ?? null;
}

export interface Decision {
  changeId: string;
  decision: Choice;
  sha256: string;
}

/** One decision per listed change with a choice, in listed order, with the hash the review showed. */
export function decisionsOf(listed: readonly ReviewChangeView[], choices: Choices): Decision[] {
  const out: Decision[] = [];
  for (const c of listed) {
    const decision = choices[c.id];
    if (decision !== undefined) out.push({ changeId: c.id, decision, sha256: c.sha256 });
  }
  return out;
}

export interface Tally {
  total: number;
  accepted: number;
  declined: number;
  decided: number;
  left: number;
}

/** Counts only choices of listed changes: a choice of a change no longer listed decides nothing. */
export function tallyOf(listed: readonly ReviewChangeView[], choices: Choices): Tally {
  let accepted = 0;
  let declined = 0;
  for (const c of listed) {
    if (choices[c.id] === 'accept') accepted += 1;
    else if (choices[c.id] === 'decline') declined += 1;
  }
  const decided = accepted + declined;
  return { total: listed.length, accepted, declined, decided, left: listed.length - decided };
}

export interface SendRules {
  desktop: boolean;
  busy: boolean;
  frozen: boolean;
}

export function canSend(tally: Tally, rules: SendRules): boolean {
  return rules.desktop && !rules.busy && !rules.frozen && tally.decided > 0;
}

/** The main button: what it does with the accepted changes, or "Save decisions" with only declines. */
export type ButtonKind = { kind: 'accepts'; git: boolean; count: number } | { kind: 'declines' } | { kind: 'none'; git: boolean };

export function buttonKind(tally: Tally, git: boolean): ButtonKind {
  if (tally.accepted > 0) return { kind: 'accepts', git, count: tally.accepted };
  if (tally.declined > 0) return { kind: 'declines' };
  return { kind: 'none', git };
}

/**
 * After an apply refused as stale: each listed change gets its sentence and loses an accept;
 * declines and the other accepts stay, so the person can decline the misfits and send again.
 */
export function afterStale(choices: Choices, conflicts: Conflicts, stale: readonly StaleChange[]): { choices: Choices; conflicts: Conflicts } {
  const nextChoices: Record<string, Choice> = { ...choices };
  const nextConflicts: Record<string, string> = { ...conflicts };
  for (const s of stale) {
    if (s.id === undefined) continue;
    nextConflicts[s.id] = s.message ?? '';
    if (nextChoices[s.id] === 'accept') delete nextChoices[s.id];
  }
  return { choices: nextChoices, conflicts: nextConflicts };
}

/** What the toast after a successful apply says. */
export type ApplyToast = { kind: 'commit'; count: number; branch: string } | { kind: 'write'; count: number } | { kind: 'saved' };

export function applyToastOf(result: unknown): ApplyToast {
  const r = typeof result === 'object' && result !== null ? (result as Record<string, unknown>) : {};
  const count = Array.isArray(r.accepted) ? r.accepted.filter((id) => typeof id === 'string').length : 0;
  if (r.kind === 'commit' && typeof r.branch === 'string' && r.branch !== '') return { kind: 'commit', count, branch: r.branch };
  if (r.kind === 'write') return { kind: 'write', count };
  return { kind: 'saved' };
}

/**
 * The score a change counts toward: that of the first of its checks found in the latest audit,
 * or null when none is there.
 */
export function changeScore(change: Pick<ReviewChangeView, 'checkIds'>, checks: readonly { id: string; score: string }[]): string | null {
  for (const id of change.checkIds) {
    const check = checks.find((c) => c.id === id);
    if (check !== undefined && check.score !== '') return check.score;
  }
  return null;
}

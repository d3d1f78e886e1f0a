// The state of one open review: the pinned proposal, the person's choices, what refused applies
// said of single changes, the diffs opened so far, and the one send.
import { t } from '@lingui/core/macro';
import { useRef, useState } from 'react';

import { isDesktop } from '../../lib/ipc';
import { errorText } from '../../lib/errorText';
import { readChangeAnswer, shownDiff, type ShownDiff } from './diff';
import {
  afterStale,
  applyToastOf,
  canSend,
  currentOf,
  decisionsOf,
  isBlocked,
  isFrozen,
  listedChanges,
  openedProposal,
  tallyOf,
  type Choice,
  type Choices,
  type Conflicts,
  type ReviewChangeView,
  type ReviewProposalView,
} from './model';
import { staleChanges, visibilityCommands, visibilityErrorCode } from '../bridge';
import { shortenHome } from '../paths';
import { reviewStateLoad } from '../stores';
import { useReviewEntry } from './source';
import { toastText } from './texts';
import { showApplyToast } from './applyToast';

export type DiffState = { status: 'loading' } | { status: 'error'; message: string } | ShownDiff;

/** A refusal of the send: the stale sentence, or the refusal's own message, under "Nothing was written". */
export type SendNotice = { kind: 'stale' } | { kind: 'message'; message: string } | null;

interface Pinned {
  opened: ReviewProposalView | null;
  /** Counts the openings: an answer for an earlier one is dropped. */
  round: number;
}

export function useReview(projectId: string, snapshotId: string | undefined, onSent: () => void) {
  const entry = useReviewEntry(projectId);
  const [pinned, setPinned] = useState<Pinned | null>(null);
  const [choices, setChoices] = useState<Choices>({});
  const [conflicts, setConflicts] = useState<Conflicts>({});
  const [diffs, setDiffs] = useState<Readonly<Record<string, DiffState>>>({});
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<SendNotice>(null);
  const round = useRef(0);
  // Set from the press until the send settles (the state shows it a render late), and for good once it succeeded.
  const sending = useRef(false);
  const sent = useRef(false);
  const desktop = isDesktop();

  // The proposal is pinned the first time the review state is read, and only a reopen changes it.
  if (pinned === null && entry.status === 'ready' && entry.state !== undefined) {
    setPinned({ opened: openedProposal(entry.state, snapshotId), round: 0 });
  }
  const opened = pinned?.opened ?? null;
  const current = opened === null ? null : currentOf(entry.state, opened);
  const frozen = opened !== null && isFrozen(entry.status, entry.state, opened);
  const blocked = opened !== null && isBlocked(opened, current);
  const listed = opened === null ? [] : listedChanges(opened, current, frozen);
  const tally = tallyOf(listed, choices);
  const sendable = canSend(tally, { desktop, busy, frozen });

  const reopen = (next: ReviewProposalView | null) => {
    round.current += 1;
    setPinned({ opened: next, round: round.current });
    setChoices({});
    setConflicts({});
    setDiffs({});
    setExpanded(new Set());
    setNotice(null);
  };

  const choose = (id: string, choice: Choice | null) =>
    setChoices((was) => {
      const next = { ...was };
      if (choice === null) delete next[id];
      else next[id] = choice;
      return next;
    });

  const loadDiff = (change: ReviewChangeView) => {
    if (opened === null) return;
    const mine = round.current;
    const { snapshotId: openedId, digest } = opened;
    setDiffs((was) => ({ ...was, [change.id]: { status: 'loading' } }));
    const settle = (state: DiffState) => {
      if (round.current === mine) setDiffs((was) => ({ ...was, [change.id]: state }));
    };
    visibilityCommands.change(projectId, openedId, change.id).then(
      (value) => {
        const answer = readChangeAnswer(value);
        settle(answer === null ? { status: 'error', message: t`orvanta sent an answer this app can’t read.` } : shownDiff(answer, digest, change.sha256));
      },
      (error: unknown) => settle({ status: 'error', message: errorText(error) }),
    );
  };

  const toggle = (change: ReviewChangeView) => {
    const open = !expanded.has(change.id);
    setExpanded((was) => {
      const next = new Set(was);
      if (open) next.add(change.id);
      else next.delete(change.id);
      return next;
    });
    const diff = diffs[change.id];
    if (open && (diff === undefined || diff.status === 'error')) loadDiff(change);
  };

  const send = async () => {
    if (opened === null || !sendable || sending.current) return;
    const decisions = decisionsOf(listed, choices);
    sending.current = true;
    setBusy(true);
    setNotice(null);
    try {
      const result = await visibilityCommands.apply(projectId, opened.snapshotId, decisions, opened.digest);
      void reviewStateLoad(projectId);
      const toast = applyToastOf(result);
      showApplyToast(toastText(toast, shortenHome(opened.siteFolder)), toast.kind === 'commit' ? toast.branch : null);
      sent.current = true;
      onSent();
    } catch (error) {
      const code = visibilityErrorCode(error);
      if (code === 'stale') {
        const next = afterStale(choices, conflicts, staleChanges(error));
        setChoices(next.choices);
        setConflicts(next.conflicts);
        setNotice({ kind: 'stale' });
      } else {
        if (code === 'changed') {
          void reviewStateLoad(projectId);
          setChoices({});
          setConflicts({});
        }
        setNotice({ kind: 'message', message: errorText(error) });
      }
    } finally {
      sending.current = false;
      setBusy(false);
    }
  };

  /** Closing asks first while choices would be lost: made, not sent, and still sendable. */
  const unsaved = () => !sent.current && !frozen && tally.decided > 0;

  return { unsaved, entry, pinned, opened, current, frozen, blocked, listed, tally, sendable, choices, conflicts, diffs, expanded, busy, notice, desktop, reopen, choose, toggle, send };
}

export type ReviewValue = ReturnType<typeof useReview>;

// The review's own words for what its rules decide.
import { plural, t } from '@lingui/core/macro';

import { formatFields } from '../../i18n/time';
import { MISFIT_DEFAULT, type AcceptBlock, type ApplyToast, type ButtonKind, type FrozenKind, type Tally } from './model';

export function dayText(ms: number | null): string {
  return ms === null ? '–' : formatFields(ms, { day: 'numeric', month: 'short', year: 'numeric' });
}

export const conflictText = (conflict: string) =>
  conflict === MISFIT_DEFAULT
    ? t`The file changed after the audit, so this change no longer fits it. Decline it, or leave it: the next audit proposes it again against the new file.`
    : conflict;

export function acceptBlockText(block: AcceptBlock): string {
  if (block === 'frozen') return t`These changes moved on.`;
  if (block === 'conflict') return t`This change no longer fits the file.`;
  if (block === 'desktop') return t`Needs the desktop app.`;
  return t`The site folder changed since this audit.`;
}

export function buttonText(button: ButtonKind): string {
  if (button.kind === 'declines') return t`Save decisions`;
  if (button.kind === 'none') return button.git ? t`Commit changes` : t`Write changes`;
  const acc = button.count;
  return button.git
    ? plural(acc, { one: 'Commit # change', other: 'Commit # changes' })
    : plural(acc, { one: 'Write # change', other: 'Write # changes' });
}

/** The line under the button: what pressing it does, and what stays waiting. */
export function hintText(tally: Tally, git: boolean, folder: string): string {
  if (tally.accepted > 0) {
    const does = git ? t`Commits to a new orvanta/visibility branch. Your live site doesn’t change.` : t`Writes into ${folder}. It goes live when you upload your site.`;
    if (tally.left === 0) return does;
    const left = tally.left;
    return `${does} ${plural(left, { one: '# undecided stays waiting.', other: '# undecided stay waiting.' })}`;
  }
  if (tally.declined > 0) return t`Declined changes aren’t proposed again.`;
  return git
    ? t`Accept or decline a change to continue. Nothing is written until you press Commit.`
    : t`Accept or decline a change to continue. Nothing is written until you press Write.`;
}

export function progressTexts(tally: Tally): { decided: string; split: string; left: string } {
  const { decided, total, accepted: acc, declined: dec, left } = tally;
  return {
    decided: t`${decided} of ${total} decided`,
    split: t`${acc} accepted · ${dec} declined`,
    left: plural(left, { one: '# change left to decide', other: '# changes left to decide' }),
  };
}

export function frozenTexts(kind: FrozenKind): { title: string; body: string; action: string | null } {
  if (kind === 'newer') {
    return {
      title: t`A newer audit replaced these changes`,
      body: t`Nothing was written. The changes below are what this review opened with; the newer audit proposed its own, against your site as it is now.`,
      action: t`Review the newer changes`,
    };
  }
  if (kind === 'again') {
    return {
      title: t`These changes moved on`,
      body: t`The audit proposed its changes again, or another window decided some. Nothing was written; the changes below are what this review opened with.`,
      action: t`Review them again`,
    };
  }
  return {
    title: t`These changes were decided elsewhere`,
    body: t`Nothing was written from here. Another window decided them, or they’re no longer on this computer.`,
    action: null,
  };
}

export function toastText(toast: ApplyToast, folder: string): string {
  const n = toast.kind === 'saved' ? 0 : toast.count;
  if (toast.kind === 'commit') {
    const branch = toast.branch;
    return plural(n, { one: `Committed # change to ${branch}`, other: `Committed # changes to ${branch}` });
  }
  if (toast.kind === 'write') return plural(n, { one: `Wrote # change into ${folder}`, other: `Wrote # changes into ${folder}` });
  return t`Saved your decisions`;
}

export function scoreText(score: string): string {
  if (score === 'seo') return t`SEO score`;
  if (score === 'aeo') return t`AEO score`;
  return score;
}

export function impactText(impact: string): string | null {
  const label = impact === 'high' ? t`High` : impact === 'medium' ? t`Medium` : impact === 'low' ? t`Low` : null;
  return label === null ? null : t`${label} impact`;
}

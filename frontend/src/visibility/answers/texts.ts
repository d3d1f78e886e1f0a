// The answers section's sentences: rate changes, breaks in the line, why an answer is missing,
// and an answer's place.
import { selectOrdinal, t } from '@lingui/core/macro';

import { dateShort, dateWeekday } from '../../i18n/time';
import type { BreakReason, ModelChange, PositionBadge, QuestionGroup, QuestionMark, RateChange } from './model';
import { assistantName } from '../assistantNames';

/** A check's day ("Mon 14 Dec"); "–" when its time isn't known. */
export function dayText(at: number): string {
  return Number.isFinite(at) ? dateWeekday(at) : '–';
}

/** A check's date ("14 Dec"); "–" when its time isn't known. */
export function dateText(at: number): string {
  return Number.isFinite(at) ? dateShort(at) : '–';
}

export function breakLabel(reason: BreakReason): string {
  switch (reason) {
    case 'questions':
      return t`Questions changed`;
    case 'assistants':
      return t`Assistants changed`;
    case 'names':
      return t`Names changed`;
    case 'matcher':
      return t`Matching changed`;
  }
}

export function breakExplanation(reason: BreakReason, at: number, product: string): string {
  const day = dayText(at);
  switch (reason) {
    case 'questions':
      return t`The line breaks where you changed the questions on ${day}, so new questions aren’t read as a change in the answers.`;
    case 'assistants':
      return t`The line breaks on ${day}: other assistants were asked, or asked another way, so the rate before isn’t compared with it.`;
    case 'names':
      return t`The line breaks on ${day}: the names counted as ${product} changed.`;
    case 'matcher':
      return t`The line breaks on ${day}: orvanta changed how mentions are matched.`;
  }
}

/** The line under the rate: how it moved since the comparison check, or why it can't be said. */
export function rateChangeText(change: RateChange | null): string {
  if (change === null) return '';
  if (change.kind === 'break') return breakLabel(change.reason);
  const date = dateText(change.beforeAt);
  const a = change.before.mentioned;
  const b = change.now.mentioned;
  const total = change.before.answered;
  if (change.kind === 'real') {
    const rate = change.before.answered > 0 ? Math.round((100 * a) / change.before.answered) : 0;
    return t`from ${rate}% (${a} of ${total}) on ${date}`;
  }
  const t1 = change.before.answered;
  const t2 = change.now.answered;
  if (change.weekApart) {
    return t1 === t2
      ? t`About the same as ${date} (${a} → ${b} of ${total}) · within normal week-to-week variation`
      : t`About the same as ${date} (${a} of ${t1} → ${b} of ${t2}) · within normal week-to-week variation`;
  }
  return t1 === t2
    ? t`About the same as ${date} (${a} → ${b} of ${total}) · within normal variation between checks`
    : t`About the same as ${date} (${a} of ${t1} → ${b} of ${t2}) · within normal variation between checks`;
}

export function rateExplanation(product: string, host: string, n: number, total: number): string {
  return host === ''
    ? t`The share of answers that name ${product}: ${n} of ${total} this check. Assistants that weren’t asked, and answers that failed, don’t count.`
    : t`The share of answers that name ${product} or link to ${host}: ${n} of ${total} this check. Assistants that weren’t asked, and answers that failed, don’t count.`;
}

export function modelChangeText(at: number, changes: readonly ModelChange[]): string {
  const date = dateText(at);
  const list = changes.map((c) => `${assistantName(c.assistantId)} (${c.from} → ${c.to})`).join(', ');
  return t`Asked with another model since ${date}: ${list}. The line goes on; a new model can answer differently.`;
}

/** Why one answer is missing, then what that means for the rate. */
export function missingAnswerText(kind: string | null | undefined, assistantId: string, product: string): [string, string] {
  const name = assistantName(assistantId);
  let why: string;
  switch (kind) {
    case 'cut_off':
      why = t`The answer was cut off before it finished.`;
      break;
    case 'too_long':
      why = t`The answer was longer than a check keeps.`;
      break;
    case 'empty_answer':
      why = t`${name} sent an empty answer.`;
      break;
    case 'match_failed':
      why = t`The answer came back but couldn’t be checked for ${product}.`;
      break;
    case 'timeout':
      why = t`The check ran out of time before this question was asked.`;
      break;
    case 'key_rejected':
    case 'signed_out':
      why = t`The provider refused the key or sign-in at this question.`;
      break;
    case 'limit_reached':
    case 'no_credit':
      why = t`The provider’s usage limit or credit ran out at this question.`;
      break;
    case 'unreachable':
      why = t`The provider couldn’t be reached.`;
      break;
    default:
      why = t`The provider answered with an error.`;
  }
  return [why, t`This question has no ${name} answer in that check, so it doesn’t count toward the rate; the next check asks again.`];
}

export function positionText(badge: PositionBadge): string {
  switch (badge.kind) {
    case 'first':
      return t`First`;
    case 'list': {
      if (badge.place === null || badge.of === null) return t`In a list`;
      const { place, of } = badge;
      return t`In a list · ${selectOrdinal(place, { one: '#st', two: '#nd', few: '#rd', other: '#th' })} of ${of}`;
    }
    case 'end': {
      if (badge.of === null) return t`At the end`;
      const of = badge.of;
      return t`At the end · last of ${of}`;
    }
    case 'link':
      return t`Links to your site`;
    case 'error':
      return t`No answer`;
    case 'not_asked':
      return t`Not asked`;
    case 'not_mentioned':
      return t`Not mentioned`;
  }
}

export function groupTitle(group: QuestionGroup): string {
  switch (group) {
    case 'none':
      return t`Not mentioned`;
    case 'some':
      return t`Mentioned by some`;
    case 'all':
      return t`Mentioned by all`;
    case 'unanswered':
      return t`No answers counted`;
    case 'waiting':
      return t`Waiting for the next check`;
  }
}

export function markLabel(mark: QuestionMark): string {
  switch (mark) {
    case 'yes':
      return t`mentioned`;
    case 'no':
      return t`not mentioned`;
    case 'err':
      return t`no answer`;
    case 'new':
      return t`not asked yet`;
  }
}

/** "{n} of {of}", the form every count of answers takes. */
export function countOf(n: number, of: number): string {
  return t`${n} of ${of}`;
}

/** A before value: "{n} of {of} on {date}". */
export function beforeText(n: number, of: number, at: number): string {
  const date = dateText(at);
  return t`${n} of ${of} on ${date}`;
}

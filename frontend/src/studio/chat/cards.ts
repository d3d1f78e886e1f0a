// Approval cards: which buttons a card offers, the answer each sends, and the line an answered
// or withdrawn card becomes.
import { t } from '@lingui/core/macro';

import { isObject, text, type PolicyState } from './conversation';
import type { ApprovalItem } from './transcript';

export type CardAnswer = 'allow' | 'allow_always' | 'allow_session' | 'deny';

export function spendNoun(spend: string): string | null {
  switch (spend) {
    case 'image':
      return t`images`;
    case 'video':
      return t`videos`;
    case 'speech':
      return t`speech`;
    default:
      return null;
  }
}

/** The command word of a Shell rule: after "(" up to ":", ")" or white space. */
export function ruleCommand(rule: string): string | null {
  const m = /^Shell\(([^:)\s]*)/.exec(rule);
  return m === null || m[1] === '' ? null : m[1]!;
}

export interface CardButton {
  answer: CardAnswer;
  label: string;
}

export function cardButtons(card: Record<string, unknown>): CardButton[] {
  const buttons: CardButton[] = [{ answer: 'allow', label: t`Allow` }];
  const rule = text(card.suggestedRule);
  if (card.offerAlways === true && rule !== '') {
    const command = ruleCommand(rule);
    buttons.push({ answer: 'allow_always', label: command !== null ? t`Allow ${command} from now on` : t`Allow from now on` });
  }
  const noun = spendNoun(text(card.spend));
  if (card.offerSession === true && noun !== null) buttons.push({ answer: 'allow_session', label: t`Allow ${noun} for this session` });
  buttons.push({ answer: 'deny', label: t`Don’t allow` });
  return buttons;
}

/** Still waiting for the person: pending in the policy and not answered. */
export function cardWaiting(item: ApprovalItem, policy: PolicyState | null): boolean {
  return item.answer === null && policy !== null && policy.pending.includes(item.callId);
}

export function cardRequest(card: Record<string, unknown>): string {
  return text(card.title).replace(/\?$/, '');
}

export type CardLine =
  | { kind: 'deny' | 'allow' | 'withdrawn'; text: string }
  | { kind: 'allow_always'; rule: string }
  | { kind: 'allow_session'; text: string };

/** The line of an answered card (`answer` null: no longer waiting). */
export function cardLine(item: ApprovalItem, answer: string | null, rule: string | null): CardLine {
  const request = cardRequest(item.card);
  switch (answer) {
    case 'deny':
      return { kind: 'deny', text: t`You didn’t allow · ${request}` };
    case 'allow_always':
      return { kind: 'allow_always', rule: rule ?? text(item.card.suggestedRule) };
    case 'allow_session': {
      const noun = spendNoun(text(item.card.spend)) ?? text(item.card.spend);
      return { kind: 'allow_session', text: t`You allowed ${noun} for this session` };
    }
    case null:
      return { kind: 'withdrawn', text: t`No longer waiting · ${request}` };
    default:
      return { kind: 'allow', text: t`You allowed · ${request}` };
  }
}

export interface CardRow {
  label: string;
  value: string;
}

export function cardRows(card: Record<string, unknown>, helper: (profile: unknown) => string): CardRow[] {
  const rows: CardRow[] = [];
  const kind = card.kind;
  if (kind === 'command' || kind === 'publish') rows.push({ label: t`Runs`, value: t`As you, in this session’s folder, with your network and signed-in CLIs` });
  if (kind === 'file' && typeof card.path === 'string') rows.push({ label: t`File`, value: card.path });
  if (kind === 'spend') {
    if (typeof card.shape === 'string') rows.push({ label: t`Shape`, value: card.shape });
    if (typeof card.prompt === 'string') rows.push({ label: t`Prompt`, value: `“${card.prompt}”` });
  }
  if (card.helper !== undefined && card.helper !== null) rows.push({ label: t`Asked by`, value: helper(card.helper) });
  if (card.offerAlways === true && typeof card.suggestedRule === 'string' && card.suggestedRule !== '') rows.push({ label: t`Rule`, value: card.suggestedRule });
  return rows;
}

export function isCard(value: unknown): value is Record<string, unknown> {
  return isObject(value);
}

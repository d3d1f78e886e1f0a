// The composer's rules, apart from its drawing: what Enter, Escape and the right-hand button do,
// and which hint and placeholder the person sees.
import { t } from '@lingui/core/macro';

export const COMPOSER_MAX = 100_000;

export interface ComposerSituation {
  noProvider: boolean;
  /** The agent works (a run, or the status "working"), and isn't interrupted. */
  working: boolean;
  /** Background helpers still working. */
  helpers: number;
  /** An approval card waits for an answer. */
  cardWaiting: boolean;
}

export type SendDecision = { kind: 'none' } | { kind: 'queue'; text: string } | { kind: 'send'; text: string };

/** What pressing send does with the composer's text. */
export function decideSend(composer: string, s: ComposerSituation): SendDecision {
  const text = composer.trim();
  if (text === '' || s.noProvider) return { kind: 'none' };
  // A waiting card is answered by the message itself, so it goes now rather than after the run.
  if (s.working && !s.cardWaiting) return { kind: 'queue', text };
  return { kind: 'send', text };
}

export const stoppable = (s: ComposerSituation): boolean => s.working || s.helpers > 0;

/** Enter without Shift sends, unless an input method is composing. */
export function enterSends(key: { key: string; shiftKey: boolean; isComposing?: boolean; keyCode?: number }): boolean {
  return key.key === 'Enter' && !key.shiftKey && key.isComposing !== true && key.keyCode !== 229;
}

export type RightButton = { kind: 'stop'; title: string; label: string } | { kind: 'send'; title: string; label: string; disabled: boolean };

export function rightButton(composer: string, s: ComposerSituation): RightButton {
  if (stoppable(s) && composer === '') return { kind: 'stop', title: t`Stop · Esc`, label: t`Stop` };
  const disabled = composer.trim() === '' || s.noProvider;
  if (s.working && !s.cardWaiting) return { kind: 'send', title: t`Queue · Enter`, label: t`Queue message`, disabled };
  return { kind: 'send', title: t`Send · Enter`, label: t`Send`, disabled };
}

export function placeholder(noProvider: boolean, emptyTranscript: boolean, projectName: string, agentName: string): string {
  if (noProvider) return t`Add an AI provider to start`;
  if (emptyTranscript) return t`Ask the orvanta agent to make something for ${projectName}…`;
  return t`Reply to ${agentName}…`;
}

/** The hint line under the composer (the skill hints come first, from the slash menu's reading). */
export function hintLine(s: ComposerSituation, skillHint: string | null, projectSkills: boolean): string {
  if (s.noProvider) return '';
  if (skillHint !== null) return skillHint;
  if (s.cardWaiting) return t`Sending a message answers the waiting card with Don’t allow`;
  if (s.working) return t`Working · Esc to stop · you can keep typing`;
  const count = s.helpers;
  if (count === 1) return t`${count} helper is working in the background · Esc to stop it`;
  if (count > 1) return t`${count} helpers are working in the background · Esc to stop them`;
  if (projectSkills) return t`Enter to send · Shift+Enter for a new line · / for skills`;
  return t`Enter to send · Shift+Enter for a new line`;
}

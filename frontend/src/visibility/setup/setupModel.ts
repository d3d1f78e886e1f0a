// What the set-up sheets decide before anything is sent: whether the AI-answers part is offered,
// why the submit is held back, and what each card says.
import { t } from '@lingui/core/macro';

import { nextSlot } from '../../automations/schedule';
import { dateTimeShort, relativeTime } from '../../i18n/time';
import { ANSWERS_SCHEDULE, AUDIT_SCHEDULE } from './prompts';
import type { AgentRef } from '../../automations/model';
import { brandNames, type Lists } from '../editor/model';
import type { AnswersSettingsEditor } from '../editor/useAnswersSettingsEditor';
import type { VisibilityAssistant } from '../types';
import type { AnswersPart } from './turnOn';

export type AnswersCard = 'include' | 'switchedOff' | 'noProvider' | 'alreadySet' | 'unreadable' | 'browser' | 'loading';

export interface AnswersCardInput {
  desktop: boolean;
  assistantsStatus: 'loading' | 'ready' | 'error' | 'browser';
  assistants: readonly VisibilityAssistant[];
  /** The settings name an answers automation that exists. */
  answersLinked: boolean;
  switchedOff: boolean;
}

export const usableAssistant = (a: VisibilityAssistant): boolean => a.available && a.credential !== '';

/** Whether "Set up Visibility" includes the AI-answers part, or what it says instead. */
export function answersCard({ desktop, assistantsStatus, assistants, answersLinked, switchedOff }: AnswersCardInput): AnswersCard {
  if (!desktop || assistantsStatus === 'browser') return 'browser';
  if (answersLinked) return 'alreadySet';
  if (assistantsStatus === 'error' && assistants.length === 0) return 'unreadable';
  if (assistantsStatus === 'loading' && assistants.length === 0) return 'loading';
  if (!assistants.some(usableAssistant)) return 'noProvider';
  return switchedOff ? 'switchedOff' : 'include';
}

/** Why "Turn on Visibility" can't be pressed, or null. */
export function visibilitySubmitBlock(desktop: boolean, drafting: boolean): string | null {
  if (!desktop) return t`Audits run in the desktop app.`;
  if (drafting) return t`Waiting for the questions. Skip drafting to write them yourself.`;
  return null;
}

export interface AnswersBlockInput {
  desktop: boolean;
  drafting: boolean;
  assistants: readonly VisibilityAssistant[];
  askingNow: readonly string[];
}

/** Why "Turn on AI answers" can't be pressed, or null. */
export function answersSubmitBlock({ desktop, drafting, assistants, askingNow }: AnswersBlockInput): string | null {
  if (!desktop) return t`Checks run in the desktop app.`;
  if (drafting) return t`Waiting for the questions. Skip drafting to write them yourself.`;
  if (!assistants.some((a) => a.credential !== '')) return t`Needs an AI provider first.`;
  if (!assistants.some(usableAssistant)) return t`None of your assistants can be asked right now. Fix one in AI providers.`;
  if (askingNow.length === 0) return t`Pick an assistant to ask.`;
  return null;
}

export interface NextRuns {
  audit: number | null;
  answers: number | null;
}

/** The next audit and check after `now`. */
export function nextRuns(now: number): NextRuns {
  return { audit: nextSlot(AUDIT_SCHEDULE, now), answers: nextSlot(ANSWERS_SCHEDULE, now) };
}

/** A next run as the sheets show it: the day and time, and how far off. */
export function whenTexts(at: number | null, now: number): { nextText: string; nextIn: string } | null {
  return at === null ? null : { nextText: dateTimeShort(at), nextIn: relativeTime(at, now) };
}

/**
 * The AI-answers part of a set-up from the editor's flushed lists: saved names stay as they are;
 * otherwise the product is counted under its name and its website's host.
 */
export function answersPartOf(
  editor: Pick<AnswersSettingsEditor, 'source' | 'body' | 'asking'>,
  lists: Lists,
  brand: { name: string; website: string },
  agent: AgentRef,
  runNow: boolean,
): AnswersPart {
  const names = editor.source === 'saved' ? lists.names : brandNames(brand.name, brand.website);
  return { agent, body: { ...editor.body(), ...lists, names }, assistants: editor.asking, runNow };
}

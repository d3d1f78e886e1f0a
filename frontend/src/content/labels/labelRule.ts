// Labels are the person's own tags on posts. The page checks them by the same rule the backend
// service holds, so a refused label never costs a round trip, and both agree on its normal form.
import { t } from '@lingui/core/macro';

import { ApiError } from '../../account/api';

export const LABELS_MOST = 20;
export const LABEL_MAX = 64;
/** The input takes more than a label may hold, so an over-long paste gets its message. */
export const LABEL_INPUT_MAX = 128;

export type LabelProblem = 'empty' | 'spaces' | 'too_long' | 'form' | 'present' | 'limit';

const PART = '[\\p{L}\\p{M}\\p{N}_.\\-]+';
const FORM = new RegExp(`^${PART}(?::${PART})?$`, 'u');

/** Trimmed, composed, lower-cased and composed again (lower-casing can decompose). */
export function normalLabel(text: string): string {
  return text.trim().normalize('NFC').toLowerCase().normalize('NFC');
}

function codePoints(text: string): number {
  let n = 0;
  for (const _ of text) n += 1;
  return n;
}

/** The first problem of a typed label on a post holding `held`, or null when it can be added. */
export function labelProblem(typed: string, held: readonly string[]): LabelProblem | null {
  const label = normalLabel(typed);
  if (label === '') return 'empty';
  if (/\s/u.test(label)) return 'spaces';
  if (codePoints(label) > LABEL_MAX) return 'too_long';
  if (!FORM.test(label)) return 'form';
  if (held.includes(label)) return 'present';
  if (held.length >= LABELS_MOST) return 'limit';
  return null;
}

/** The sentence of a problem; the empty one says nothing. */
export function labelProblemText(problem: LabelProblem): string {
  switch (problem) {
    case 'empty':
      return '';
    case 'spaces':
      return t`A label can’t have spaces. Join the words with - or _, such as launch-week.`;
    case 'too_long':
      return t`Use at most ${LABEL_MAX} characters in a label.`;
    case 'form':
      return t`Use letters, digits, - _ and . with at most one : between two parts, such as series:ai-news.`;
    case 'present':
      return t`This post already has that label.`;
    case 'limit':
      return t`A post can have at most ${LABELS_MOST} labels. Remove one before adding another.`;
  }
}

/** Sorted and without repeats, as labels are kept everywhere on the page. */
export function sortedLabels(labels: Iterable<string>): string[] {
  return [...new Set(labels)].sort();
}

export interface ProjectLabel {
  label: string;
  count: number;
}

export const SUGGESTIONS_MOST = 8;

/**
 * The project's labels the post doesn't carry: those starting with the typed text (or with a
 * colon part starting with it) first, then those merely containing it.
 */
export function labelSuggestions(project: readonly ProjectLabel[], held: readonly string[], typed: string): string[] {
  const open = project.map((p) => p.label).filter((label) => !held.includes(label));
  const text = normalLabel(typed);
  if (text === '') return open.slice(0, SUGGESTIONS_MOST);
  const starts = (label: string) => label.split(':').some((part) => part.startsWith(text)) || label.startsWith(text);
  const first = open.filter(starts);
  const then = open.filter((label) => !starts(label) && label.includes(text));
  return [...first, ...then].slice(0, SUGGESTIONS_MOST);
}

function bodyOf(error: ApiError): { error?: unknown; details?: { latest?: unknown } } {
  const body = error.body;
  return typeof body === 'object' && body !== null ? (body as { error?: unknown; details?: { latest?: unknown } }) : {};
}

/** The content item a refused label change carries as the one held now, when it does. */
export function latestOfLabelError(error: unknown): unknown {
  if (!(error instanceof ApiError)) return undefined;
  return bodyOf(error).details?.latest ?? undefined;
}

/** Why a label change on a saved post failed, in the person's words. */
export function labelSaveErrorText(error: unknown): string {
  if (!(error instanceof ApiError)) return t`Could not reach the server. The labels didn’t change; try again.`;
  const code = bodyOf(error).error;
  if (error.status === 401) return t`Sign in again as the same user to change labels.`;
  if (error.status === 404) return t`This post is no longer available.`;
  if (code === 'content_label_limit')
    return t`A post can have at most ${LABELS_MOST} labels. Remove one before adding another. Nothing was added.`;
  if (code === 'project_archived') return t`The project is archived. Restore it to change labels.`;
  if (code === 'content_labels_conflict')
    return t`The labels changed somewhere else at the same moment. The latest labels are shown; try again.`;
  if (error.status === 400) return labelProblemText('form');
  if (error.status >= 500) return t`The server had a problem. The labels didn’t change; try again.`;
  return t`The server didn’t accept the change. The labels didn’t change.`;
}

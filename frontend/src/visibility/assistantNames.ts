// The AI assistants that visibility asks, as the screens name them: a fixed order, a display
// name and a two-letter badge each, how a credential is labelled, and why one wasn't asked.
import { t } from '@lingui/core/macro';

/** The assistants orvanta knows, in the order every screen lists them. */
export const ASSISTANT_ORDER = ['chatgpt', 'claude', 'gemini', 'grok', 'perplexity', 'deepseek'] as const;

// Product names: the same in every language.
const KNOWN: Record<string, { name: string; badge: string }> = {
  chatgpt: { name: 'ChatGPT', badge: 'GP' },
  claude: { name: 'Claude', badge: 'CL' },
  gemini: { name: 'Gemini', badge: 'GE' },
  grok: { name: 'Grok', badge: 'GR' },
  perplexity: { name: 'Perplexity', badge: 'PX' },
  deepseek: { name: 'DeepSeek', badge: 'DS' },
};

function known(id: string): { name: string; badge: string } | undefined {
  return Object.hasOwn(KNOWN, id) ? KNOWN[id] : undefined;
}

/** The assistant's display name; an unknown one shows its id. */
export function assistantName(id: string): string {
  return known(id)?.name ?? id;
}

/** The assistant's badge; an unknown one shows the first two letters of its id, upper-cased. */
export function assistantBadge(id: string): string {
  return known(id)?.badge ?? Array.from(id).slice(0, 2).join('').toUpperCase();
}

/** The place in the fixed order; every unknown id comes after the known ones. */
export function assistantRank(id: string): number {
  const at = (ASSISTANT_ORDER as readonly string[]).indexOf(id);
  return at === -1 ? ASSISTANT_ORDER.length : at;
}

/** The items in the fixed order of their assistants; unknown ones last, in the order given. */
export function sortByAssistant<T>(items: readonly T[], idOf: (item: T) => string): T[] {
  return items
    .map((item, index) => ({ item, index, rank: assistantRank(idOf(item)) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map((entry) => entry.item);
}

/** A credential label as shown: "{name} key" and "{name} sign-in" in the page's language. */
export function credentialLabel(label: string): string {
  if (label.endsWith(' key')) {
    const name = label.slice(0, -' key'.length);
    return t`${name} key`;
  }
  if (label.endsWith(' sign-in')) {
    const name = label.slice(0, -' sign-in'.length);
    return t`${name} sign-in`;
  }
  return label;
}

/** Why an assistant wasn't asked, or an answer is missing. */
export const ASSISTANT_REASONS = [
  'key_rejected',
  'signed_out',
  'no_credit',
  'not_offered',
  'limit_reached',
  'provider_error',
  'unreachable',
  'no_provider',
  'no_web_search',
  'other',
] as const;
export type AssistantReason = (typeof ASSISTANT_REASONS)[number];

/** The reason as a short label; an unknown or missing reason reads as "other". */
export function reasonLabel(reason: string | null | undefined): string {
  switch (reason) {
    case 'key_rejected':
      return t`Key rejected`;
    case 'signed_out':
      return t`Sign-in expired`;
    case 'no_credit':
      return t`Out of credit`;
    case 'not_offered':
      return t`Not offered by your provider`;
    case 'limit_reached':
      return t`Usage limit reached`;
    case 'provider_error':
      return t`Provider error`;
    case 'unreachable':
      return t`Provider unreachable`;
    case 'no_provider':
      return t`No AI provider`;
    case 'no_web_search':
      return t`No web search`;
    default:
      return t`Not asked`;
  }
}

/** The assistant's own name, or the catalog's name for its id when it came without one. */
export const assistantNameOf = (a: { id: string; name?: string | null | undefined }): string =>
  typeof a.name === 'string' && a.name !== '' ? a.name : assistantName(a.id);

// The assistants as the answers section names them: display name, two-letter badge, the label
// of the credential an assistant was asked through, and why one wasn't asked.
import { t } from '@lingui/core/macro';

// Product names: the same in every language.
const KNOWN: Record<string, { name: string; badge: string }> = {
  chatgpt: { name: 'ChatGPT', badge: 'GP' },
  claude: { name: 'Claude', badge: 'CL' },
  gemini: { name: 'Gemini', badge: 'GE' },
  grok: { name: 'Grok', badge: 'GR' },
  perplexity: { name: 'Perplexity', badge: 'PX' },
  deepseek: { name: 'DeepSeek', badge: 'DS' },
};

const known = (id: string) => (Object.hasOwn(KNOWN, id) ? KNOWN[id] : undefined);

export function assistantName(id: string): string {
  return known(id)?.name ?? id;
}

export function assistantBadge(id: string): string {
  return known(id)?.badge ?? Array.from(id).slice(0, 2).join('').toUpperCase();
}

/** "OpenAI key" and "ChatGPT sign-in" in the page's language. */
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

import { t } from '@lingui/core/macro';

export type WebsiteResult = { value: string } | { error: string };

// A scheme is letters, digits, "+", "." or "-" after a first letter, then a colon that a digit
// doesn't follow: "localhost:3000" is a host with a port, not a scheme.
const SCHEME = /^([a-zA-Z][a-zA-Z0-9+.-]*):(?!\d)/;

/** The web address to store for what the person typed (https:// added when no scheme is given). */
export function normalizeWebsite(text: string): WebsiteResult {
  const trimmed = text.trim();
  if (trimmed === '') return { value: '' };
  const match = SCHEME.exec(trimmed);
  if (match !== null) {
    const scheme = (match[1] ?? '').toLowerCase();
    if (scheme !== 'http' && scheme !== 'https') {
      return {
        error: t({
          id: 'project.website.other_scheme',
          message: `A web address starts with https://, not ${scheme}:. Enter an address such as https://example.com.`,
        }),
      };
    }
    return { value: trimmed };
  }
  return { value: `https://${trimmed}` };
}

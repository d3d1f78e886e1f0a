// What the answers section hands its sheets: the data, and how the product is named in answers.
import type { AnswersData } from './sources';

export interface SectionData {
  data: AnswersData;
  /** The project's name, as the texts call the product. */
  product: string;
  /** The site's host, empty when no site is known. */
  host: string;
  /** The names that count as the product, for marking answers. */
  names: readonly string[];
}

/** The host of a website address ("https://www.example.com/x" → "example.com"); empty when none. */
export function siteHost(website: string | null | undefined): string {
  const text = typeof website === 'string' ? website.trim() : '';
  if (text === '') return '';
  try {
    const host = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `https://${text}`).hostname;
    return host.replace(/^www\./i, '');
  } catch {
    return '';
  }
}

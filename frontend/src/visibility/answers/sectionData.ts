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


// The audit part's own words: check titles, score kinds, statuses, notes, impacts and the
// explanations of the score history's breaks and gaps.
import type { I18n, MessageDescriptor } from '@lingui/core';
import { msg, plural, t } from '@lingui/core/macro';

import { dateShort } from '../../i18n/time';
import { addressWithoutScheme, hostOf, type Finding, type FindingNote, type FindingStatus, type HistoryPoint, type Impact, type ScoreKind } from './model';

export const CHECK_TITLES: Readonly<Record<string, MessageDescriptor>> = {
  'seo.https': msg`The site uses HTTPS`,
  'seo.status': msg`Pages answer without errors`,
  'seo.title': msg`Every page has a title`,
  'seo.title.length': msg`Titles fit in search results`,
  'seo.title.unique': msg`Titles are unique`,
  'seo.description': msg`Every page has a search description`,
  'seo.h1': msg`Every page has a main heading`,
  'seo.canonical': msg`Pages name their main address`,
  'seo.robots': msg`Search engines may read the site`,
  'seo.sitemap': msg`The site lists its pages in a sitemap`,
  'seo.indexable': msg`Pages can appear in search results`,
  'seo.lang': msg`Pages say which language they’re in`,
  'seo.viewport': msg`Pages fit a phone screen`,
  'seo.og': msg`The home page has a share preview`,
  'seo.img.alt': msg`Images are described in words`,
  'aeo.crawlers': msg`AI assistants may read the site`,
  'aeo.llmstxt': msg`The site has a summary for AI (llms.txt)`,
  'aeo.jsonld': msg`Facts about the site can be read by machines`,
  'aeo.schema': msg`The product is described for machines`,
  'aeo.questions': msg`Common questions are answered on the site`,
  'aeo.text': msg`Main pages can be read without JavaScript`,
  'aeo.headings': msg`Pages have clear headings`,
  'aeo.about': msg`An About or Pricing page is linked`,
};

/** The page's title for a check; an unknown id shows the finding's title, the check's detail or the id. */
export function checkTitle(i18n: I18n, id: string, finding?: Finding, detail?: string): string {
  const known = Object.hasOwn(CHECK_TITLES, id) ? CHECK_TITLES[id] : undefined;
  if (known !== undefined) return i18n._(known);
  if (finding !== undefined && finding.title !== '') return finding.title;
  return detail ?? id;
}

export const SCORE_TITLES: Record<ScoreKind, MessageDescriptor> = { seo: msg`SEO score`, aeo: msg`AEO score` };
export const SCORE_LINES: Record<ScoreKind, MessageDescriptor> = { seo: msg`Found in search engines`, aeo: msg`Read and quoted by AI assistants` };

export function scoreAbout(kind: ScoreKind, host: string): string {
  return kind === 'seo'
    ? t`How ready ${host} is to be found in search engines.`
    : t`How ready ${host} is to be read and quoted by AI assistants such as ChatGPT, Claude and Perplexity.`;
}

export const SCORE_MEANING = msg`It is the share of the fixed checks’ points that pass, out of 100, so two audits of an unchanged site give the same score.`;

export const STATUS_LABELS: Record<FindingStatus, MessageDescriptor> = {
  review: msg`Fix to review`,
  open: msg`Open`,
  fixable: msg`Open`,
  accepted: msg`Accepted`,
  declined: msg`Declined`,
  resolved: msg`Resolved`,
  suggest: msg`You do this`,
};

/** A day as the audit part shows it; undefined for no or an unreadable time. */
export function dayOf(value: number | string | undefined): string | undefined {
  if (value === undefined) return undefined;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? undefined : dateShort(d);
}

/** A row's note; a suggestion without one reads "Suggestion"; undefined when there is none. */
export function noteLabel(note: FindingNote | undefined, at: number | undefined, status?: FindingStatus): string | undefined {
  const day = dayOf(at);
  switch (note) {
    case 'no_safe_fix':
      return t`No safe fix`;
    case 'needs_words':
      return t`Needs your words`;
    case 'needs_choice':
      return t`Needs your choice`;
    case 'opinion':
      return t`An opinion, not a check`;
    case 'fixable':
      return t`Fixable with your site folder`;
    case 'waits':
      return t`Fix waits for the site folder`;
    case 'accepted':
      return day === undefined ? t`Not live yet` : t`Not live yet · accepted ${day}`;
    case 'declined':
      return day === undefined ? t`You declined the fix` : t`You declined the fix on ${day}`;
    case 'fixed':
      return day === undefined ? undefined : t`Fixed by your ${day} change`;
    case undefined:
      return status === 'suggest' ? t`Suggestion` : undefined;
  }
}

export const IMPACT_LABELS: Record<Impact, MessageDescriptor> = { high: msg`High`, medium: msg`Medium`, low: msg`Low` };

export function impactLabel(i18n: I18n, impact: Impact | undefined): string | undefined {
  if (impact === undefined) return undefined;
  const label = i18n._(IMPACT_LABELS[impact]);
  return t`${label} impact`;
}

/** The mark the chart draws where the line breaks. */
export function breakMark(point: HistoryPoint): string | undefined {
  switch (point.break) {
    case 'checklist': {
      const version = point.version ?? '–';
      return t`Checklist v${version}`;
    }
    case 'site': {
      const host = hostOf(point.siteUrl);
      return host === undefined ? t`New address` : t`Now ${host}`;
    }
    case 'pages':
      return t`Other pages`;
    default:
      return undefined;
  }
}

/** The sentence that explains a break of the line. */
export function breakExplained(point: HistoryPoint): string | undefined {
  const day = dayOf(point.at) ?? '–';
  switch (point.break) {
    case 'checklist': {
      const v = point.version ?? '–';
      return t`The line breaks where checklist v${v} began on ${day}, so a new checklist isn’t read as a change to your site.`;
    }
    case 'site': {
      const to = point.siteUrl === undefined ? '–' : addressWithoutScheme(point.siteUrl);
      return t`The line breaks on ${day}: the audit read another address (${to}), so the scores before aren’t compared with it.`;
    }
    case 'pages':
      return t`The line breaks on ${day}: the audit read a different set of pages, so the scores before aren’t compared with it.`;
    default:
      return undefined;
  }
}

/** "{days} were missed: orvanta wasn’t open." for the gaps of the history, or undefined. */
export function missedExplained(points: readonly HistoryPoint[], locale: string): string | undefined {
  const days = points.filter((p) => p.value === undefined).map((p) => dayOf(p.at) ?? '–');
  if (days.length === 0) return undefined;
  const missedDays = new Intl.ListFormat(locale, { type: 'conjunction' }).format(days);
  return plural(days.length, { one: `${missedDays} was missed: orvanta wasn’t open.`, other: `${missedDays} were missed: orvanta wasn’t open.` });
}

export const GAP_TIP = msg`· missed: orvanta wasn’t open`;

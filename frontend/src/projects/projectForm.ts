// The project editor's rules: field checks, the voice suggestions and the impact sentence.
import { msg, plural, t } from '@lingui/core/macro';

import { normalizeWebsite } from '../components/form/website';
import { PROJECT_FIELDS, type ProjectDraft, type ProjectField } from '../workspace/projectErrors';

export const NAME_LIMIT = 120;
export const TEXT_LIMIT = 2048;

export type FieldErrors = Partial<Record<ProjectField, string>>;

function isWebAddress(value: string): boolean {
  if (!/^https?:\/\//i.test(value)) return false;
  try {
    const url = new URL(value);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

/** The website to save (normalised) and the error of every field that can't be saved. */
export function checkDraft(draft: Pick<ProjectDraft, ProjectField>): { website: string; fields: FieldErrors } {
  const fields: FieldErrors = {};
  let website = draft.website;
  const normal = normalizeWebsite(draft.website);
  if ('error' in normal) fields.website = normal.error;
  else website = normal.value;

  const name = draft.name.trim();
  if (name === '') fields.name = t`Enter a project name.`;
  else if (name.length > NAME_LIMIT) fields.name = t`Use at most 120 characters.`;
  for (const field of ['description', 'audience', 'voice', 'website'] as const) {
    const value = field === 'website' ? website : draft[field];
    if (fields[field] === undefined && value.length > TEXT_LIMIT) fields[field] = t`Use at most 2048 characters.`;
  }
  if (fields.website === undefined && website !== '' && !isWebAddress(website)) {
    fields.website = t`Enter a web address, such as https://example.com.`;
  }
  return { website, fields };
}

/** The first field (in form order) that has an error. */
export function firstErrorField(fields: FieldErrors): ProjectField | undefined {
  return PROJECT_FIELDS.find((field) => fields[field] !== undefined);
}

export const VOICE_CHIPS = [msg`Plain and practical`, msg`Warm`, msg`Dry humour`, msg`Expert, no jargon`];

function sentences(voice: string): string[] {
  return voice
    .split(/[.!?;\n\r]/)
    .map((part) => part.trim().replace(/,$/, '').trim().toLowerCase())
    .filter((part) => part !== '');
}

export function chipAdded(voice: string, chip: string): boolean {
  return sentences(voice).includes(chip.trim().toLowerCase());
}

/** The voice with the chip added, or undefined when it would pass the limit. */
export function addChip(voice: string, chip: string): string | undefined {
  const trimmed = voice.trim();
  const next = trimmed === '' ? chip : `${trimmed}${/[.!?]$/.test(trimmed) ? ' ' : '. '}${chip}`;
  return next.length <= TEXT_LIMIT ? next : undefined;
}

export interface ProjectImpact {
  project: unknown;
  related: Array<{ kind: string; count: number }>;
  blockers: Array<{ code: string; message: string }>;
  publicationImpact: { activeJobs: number; historyJobs: number; publicationRequests: number };
}

function relatedText(kind: string, count: number): string {
  switch (kind) {
    case 'content':
      return plural(count, { one: '# content item', other: '# content items' });
    case 'assets':
    case 'asset':
      return plural(count, { one: '# asset', other: '# assets' });
    case 'channels':
    case 'destinations':
      return plural(count, { one: '# channel', other: '# channels' });
    case 'channel_links':
    case 'social_links':
      return plural(count, { one: '# channel link', other: '# channel links' });
    default:
      return `${count} ${kind.replaceAll('_', ' ')}`;
  }
}

/** What depends on a project, as one sentence. */
export function impactSentence(impact: ProjectImpact): string {
  const items = impact.related.filter((r) => r.count > 0).map((r) => relatedText(r.kind, r.count));
  const { activeJobs, historyJobs, publicationRequests } = impact.publicationImpact;
  if (activeJobs > 0) items.push(plural(activeJobs, { one: '# active publishing job', other: '# active publishing jobs' }));
  if (historyJobs > 0) items.push(plural(historyJobs, { one: '# finished publishing job', other: '# finished publishing jobs' }));
  if (publicationRequests > 0) {
    items.push(
      plural(publicationRequests, {
        one: '# agent request waiting for your review',
        other: '# agent requests waiting for your review',
      }),
    );
  }
  if (items.length === 0) return t`No content, assets, channels or publishing jobs depend on this project.`;
  const list = items.join(', ');
  return t`This project has ${list}.`;
}

/** Reads an impact answer, or undefined when it isn't one. */
export function readImpact(answer: unknown): ProjectImpact | undefined {
  if (typeof answer !== 'object' || answer === null) return undefined;
  const a = answer as Record<string, unknown>;
  const related = Array.isArray(a.related)
    ? a.related.filter((r): r is { kind: string; count: number } => typeof r?.kind === 'string' && typeof r?.count === 'number')
    : [];
  const blockers = Array.isArray(a.blockers)
    ? a.blockers.filter((b): b is { code: string; message: string } => typeof b?.message === 'string')
    : [];
  const p = (typeof a.publicationImpact === 'object' && a.publicationImpact !== null ? a.publicationImpact : {}) as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    project: a.project,
    related,
    blockers,
    publicationImpact: { activeJobs: num(p.activeJobs), historyJobs: num(p.historyJobs), publicationRequests: num(p.publicationRequests) },
  };
}

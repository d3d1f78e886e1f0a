// The text functions of the skills screens: counts and summaries of a configuration, the
// instructions' one-line summary, line counts, sizes, moments and the new skill's name suggestion.
import { plural, t } from '@lingui/core/macro';

import { formattingLocale } from '../i18n';
import type { SkillsConfig } from './api';

export const SUMMARY_MAX = 160;

export function originLabel(origin: string): string {
  return origin === 'project' ? t`This project` : origin === 'personal' ? t`All your projects` : t`Built-in`;
}

/** Characters as the page counts them: code points. */
export const charCount = (text: string) => [...text].length;

export const numberText = (n: number) => new Intl.NumberFormat(formattingLocale()).format(n);

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const one = new Intl.NumberFormat(formattingLocale(), { maximumFractionDigits: 1 });
  if (bytes < 1024 ** 2) return `${one.format(bytes / 1024)} KB`;
  if (bytes < 1024 ** 3) return `${one.format(bytes / 1024 ** 2)} MB`;
  return `${one.format(bytes / 1024 ** 3)} GB`;
}

/** Today's moments as the time, others with the day and month too. */
export function momentText(ms: number, now = new Date()): string {
  const at = new Date(ms);
  const locale = formattingLocale();
  const time = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', hour12: false }).format(at);
  if (at.toDateString() === now.toDateString()) return time;
  return `${new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short' }).format(at)}, ${time}`;
}

/** Lines of a text: one final line feed dropped; the empty text has none. */
export function lineCount(text: string): number {
  const body = text.endsWith('\n') ? text.slice(0, -1) : text;
  return body === '' ? 0 : body.split('\n').length;
}

export interface Counts {
  on: number;
  off: number;
  notLoaded: number;
  builtin: number;
  own: number;
}

export function configCounts(config: SkillsConfig): Counts {
  const visible = config.skills.filter((s) => !s.hidden);
  return {
    on: visible.filter((s) => !s.off).length,
    off: visible.filter((s) => s.off).length,
    notLoaded: config.skipped.length,
    builtin: visible.filter((s) => s.origin === 'builtin').length,
    own: config.skills.filter((s) => s.origin !== 'builtin').length + config.skipped.filter((s) => s.origin !== 'builtin').length,
  };
}

function tailParts(c: Counts): string[] {
  const parts: string[] = [];
  if (c.off !== 0) parts.push(t`${numberText(c.off)} off`);
  if (c.notLoaded !== 0) parts.push(t`${numberText(c.notLoaded)} not loaded`);
  return parts;
}

/** Beside "Skills in effect". */
export function effectLine(c: Counts): string {
  if (c.own === 0 && c.notLoaded === 0) return t`${numberText(c.builtin)} built-in`;
  return [t`${numberText(c.on)} on`, ...tailParts(c)].join(' · ');
}

function hasText(config: SkillsConfig, scope: string) {
  return config.instructions.some((i) => i.scope === scope && i.text.trim() !== '');
}

/** The project card's line. */
export function cardSummary(config: SkillsConfig): string {
  const c = configCounts(config);
  const first =
    c.own === 0 && c.notLoaded === 0
      ? plural(c.builtin, { one: '# built-in skill', other: '# built-in skills' })
      : [plural(c.on, { one: '# skill on', other: '# skills on' }), ...tailParts(c)].join(' · ');
  const project = hasText(config, 'project');
  const personal = hasText(config, 'personal');
  const instructions =
    project && personal
      ? t`instructions for this project and for all`
      : project
        ? t`instructions for this project`
        : personal
          ? t`instructions for all projects`
          : t`no instructions yet`;
  return `${first} · ${instructions}`;
}

/** One line of an instructions text for the main sheet's rows. */
export function instructionsSummary(text: string): string {
  const joined = text
    .split('\n')
    .map((line) => line.replace(/^[ \t]*(?:(?:#+|[-*+]|\d+\.)(?:[ \t]+|$))?/, '').trim())
    .filter((line) => line !== '')
    .join(' · ');
  const chars = [...joined];
  if (chars.length <= SUMMARY_MAX) return joined;
  return `${chars.slice(0, SUMMARY_MAX - 1).join('').trimEnd()}…`;
}

/** The new-skill form's suggestion for a typed name. */
export function nameSuggestion(typed: string): string {
  const cut = typed
    .toLowerCase()
    .replace(/[\s_]+/g, '-')
    .replace(/[^a-z0-9-]/g, '')
    .replace(/-+/g, '-')
    .replace(/^-+|-+$/g, '');
  return [...cut].slice(0, 64).join('').replace(/-$/, '');
}

export const NAME_RULE = /^[a-z0-9-]{1,64}$/;

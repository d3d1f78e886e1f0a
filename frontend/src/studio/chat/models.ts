// The orvanta agent's model choices as the chat's model menu reads them: the current choice, the
// effort levels, and the short list that keeps a provider's hundreds of model ids readable.
import { t } from '@lingui/core/macro';

import type { AgentModelRef } from '../../sessions/client';
import { isObject, text } from './conversation';

export interface ChoiceModel {
  id: string;
  name: string;
  thinkingLevels: string[];
  chat?: boolean;
}

export interface ModelChoice {
  id: string;
  label: string;
  provider: string;
  auth: string;
  unofficial: boolean;
  defaultModel: string | null;
  models: ChoiceModel[];
}

/** The choices of `providers_agent_choices`, read leniently: a model may be just its id. */
export function readChoices(list: unknown): ModelChoice[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isObject).map((c) => ({
    id: text(c.id),
    label: text(c.label),
    provider: text(c.provider),
    auth: text(c.auth),
    unofficial: c.unofficial === true,
    defaultModel: typeof c.defaultModel === 'string' ? c.defaultModel : null,
    models: Array.isArray(c.models)
      ? c.models.flatMap((m): ChoiceModel[] => {
          if (typeof m === 'string') return [{ id: m, name: m, thinkingLevels: [] }];
          if (!isObject(m) || typeof m.id !== 'string') return [];
          return [
            {
              id: m.id,
              name: typeof m.name === 'string' && m.name !== '' ? m.name : m.id,
              thinkingLevels: Array.isArray(m.thinkingLevels) ? m.thinkingLevels.filter((l): l is string => typeof l === 'string') : [],
              ...(m.chat === false ? { chat: false } : {}),
            },
          ];
        })
      : [],
  }));
}

export interface CurrentModel {
  choice: ModelChoice;
  model: ChoiceModel;
  effort: string;
}

/** The choice, model and effort the tab works with, or null without choices. */
export function currentModelChoice(choices: readonly ModelChoice[], ref: AgentModelRef | null): CurrentModel | null {
  const choice = choices.find((c) => c.id === ref?.choiceId) ?? choices[0];
  if (choice === undefined) return null;
  const matches = ref !== null && choice.id === ref.choiceId;
  const id = matches ? ref.model : (choice.defaultModel ?? choice.models[0]?.id ?? '');
  const model = choice.models.find((m) => m.id === id) ?? { id, name: id, thinkingLevels: [] };
  const effort = matches && ref.model === model.id && typeof ref.effort === 'string' && ref.effort !== '' ? ref.effort : 'off';
  return { choice, model, effort };
}

/** The effort levels offered for a model: its levels without "minimal", when two or more remain. */
export function effortLevels(model: ChoiceModel): string[] {
  const levels = model.thinkingLevels.filter((l) => l !== 'minimal');
  return levels.length >= 2 ? levels : [];
}

export function effortName(level: string): string {
  switch (level) {
    case 'off':
      return t`Off`;
    case 'minimal':
      return t`Minimal`;
    case 'low':
      return t`Low`;
    case 'medium':
      return t`Medium`;
    case 'high':
      return t`High`;
    case 'xhigh':
      return t`Extra high`;
    case 'max':
      return t`Max`;
    default:
      return level;
  }
}

/** A choice's badge: the provider list's, else two letters or digits of its label, else "AI". */
export function choiceBadge(choice: ModelChoice, listBadge?: string | null): string {
  if (typeof listBadge === 'string' && listBadge !== '') return listBadge;
  const letters = choice.label.replace(/[^\p{L}\p{N}]/gu, '').slice(0, 2).toUpperCase();
  return letters === '' ? 'AI' : letters;
}

// ---- the short list ----------------------------------------------------------------------------

const SUFFIX_TAGS = new Set(['batch', 'free', 'extended', 'beta', 'nitro', 'floor', 'thinking', 'online', 'exacto']);
const PART_TAGS = new Set(['preview', 'exp', 'experimental', 'latest', 'beta', 'alpha']);
const SIZE = /^\d+(?:\.\d+)?b$|^\d+x\d+(?:\.\d+)?b$/;

export interface ModelReading {
  prefix: string;
  names: string[];
  sizes: Set<string>;
  versions: number[];
  date: string;
  tagged: boolean;
  alias: boolean;
}

/** What a model's id says: its prefix, name words, version numbers, date and tags. */
export function readModelId(modelId: string): ModelReading {
  let id = modelId.toLowerCase();
  let tagged = false;
  let alias = false;
  if (id.startsWith('~')) {
    tagged = true;
    alias = true;
    id = id.slice(1);
  }
  const slash = id.lastIndexOf('/');
  const prefix = slash < 0 ? '' : id.slice(0, slash).replace(/^~/, '');
  let rest = slash < 0 ? id : id.slice(slash + 1);
  const colon = rest.lastIndexOf(':');
  if (colon >= 0) {
    const suffix = rest.slice(colon + 1);
    const base = rest.slice(0, colon);
    if (SUFFIX_TAGS.has(suffix)) {
      tagged = true;
      rest = base;
    } else if (suffix === 'latest' || /^\d+$/.test(suffix)) rest = base;
    else rest = `${base}-${suffix}`;
  }
  const names: string[] = [];
  const sizes = new Set<string>();
  const versions: number[] = [];
  let date = '';
  reading: for (const part of rest.split(/[-_:\s]+/)) {
    if (part === '') continue;
    if (SIZE.test(part)) {
      names.push(part);
      sizes.add(part);
      continue;
    }
    for (const piece of part.split('.')) {
      if (piece === '') continue;
      if (PART_TAGS.has(piece)) {
        tagged = true;
        if (piece === 'latest') alias = true;
        break reading;
      }
      for (const run of piece.match(/\d+|[a-z]+|[^\da-z]+/g) ?? []) {
        if (/^\d+$/.test(run)) {
          if (run.length >= 4) {
            date = run;
            break reading;
          }
          versions.push(Number(run));
        } else if (/^[a-z]+$/.test(run)) names.push(run);
      }
    }
  }
  return { prefix, names, sizes, versions, date, tagged, alias };
}

function compareVersions(a: readonly number[], b: readonly number[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? -1) - (b[i] ?? -1);
    if (d !== 0) return d;
  }
  return 0;
}

// Negative when `a` is the better model of its series.
function better(a: { id: string; r: ModelReading }, b: { id: string; r: ModelReading }): number {
  const v = compareVersions(b.r.versions, a.r.versions);
  if (v !== 0) return v;
  if (a.r.tagged !== b.r.tagged) return a.r.tagged ? 1 : -1;
  if ((a.r.date === '') !== (b.r.date === '')) return a.r.date === '' ? -1 : 1;
  if (a.r.date !== b.r.date) return a.r.date > b.r.date ? -1 : 1;
  return a.id.length - b.id.length;
}

/** The models a choice shows before it is expanded, in the choice's order. */
export function modelShortList(choice: ModelChoice, pinned: readonly string[] = [], current: string | null = null): ChoiceModel[] {
  const read = choice.models.filter((m) => m.chat !== false).map((m) => ({ id: m.id, r: readModelId(m.id) }));
  const series = new Map<string, { id: string; r: ModelReading }>();
  const families = new Map<string, { major: number; nonAlias: boolean }>();
  const familyOf = (r: ModelReading) => `${r.prefix}/${r.names.find((n) => !r.sizes.has(n)) ?? ''}`;
  for (const m of read) {
    const key = `${m.r.prefix}/${[...new Set(m.r.names)].sort().join(' ')}`;
    const kept = series.get(key);
    if (kept === undefined || better(m, kept) < 0) series.set(key, m);
    const family = familyOf(m.r);
    const f = families.get(family) ?? { major: -1, nonAlias: false };
    families.set(family, { major: Math.max(f.major, m.r.versions[0] ?? -1), nonAlias: f.nonAlias || !m.r.alias });
  }
  const keep = new Set<string>();
  for (const m of series.values()) {
    const f = families.get(familyOf(m.r))!;
    if (f.major - (m.r.versions[0] ?? -1) > 1) continue;
    if (m.r.alias && f.nonAlias) continue;
    keep.add(m.id);
  }
  for (const id of pinned) keep.add(id);
  if (choice.defaultModel !== null) keep.add(choice.defaultModel);
  if (current !== null) keep.add(current);
  return choice.models.filter((m) => keep.has(m.id));
}

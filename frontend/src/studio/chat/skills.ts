// The project's skills as the composer knows them: the slash menu's matches and the skill a
// message names with its leading "/name".
import { t } from '@lingui/core/macro';

import { invoke } from '../../lib/ipc';
import { isObject, text } from './conversation';

export interface ChatSkill {
  name: string;
  origin: string;
  off: boolean;
  hidden: boolean;
}

const ORIGIN_ORDER = ['project', 'personal', 'builtin'];

export function readSkills(answer: unknown): ChatSkill[] {
  const list = isObject(answer) && Array.isArray(answer.skills) ? answer.skills : [];
  return list
    .filter(isObject)
    .filter((s) => typeof s.name === 'string' && s.name !== '')
    .map((s) => ({ name: text(s.name), origin: text(s.origin), off: s.off === true, hidden: s.hidden === true }));
}

/** The project's skills; none when they can't be read. */
export async function loadSkills(userId: string, projectId: string): Promise<ChatSkill[]> {
  try {
    return readSkills(await invoke('skills_config', { userId, projectId }));
  } catch {
    // Without the list the composer only loses its suggestions; messages still send as typed.
    return [];
  }
}

/** The slash menu's query when the whole text is "/" and a word, else null. */
export function slashQuery(composer: string): string | null {
  return /^\/\S*$/.test(composer) ? composer.slice(1).toLowerCase() : null;
}

const usable = (s: ChatSkill) => !s.off && !s.hidden;

export function skillMatches(skills: readonly ChatSkill[], query: string): ChatSkill[] {
  const q = query.toLowerCase();
  return skills
    .map((skill, index) => ({ skill, index, at: skill.name.toLowerCase().indexOf(q) }))
    .filter((m) => usable(m.skill) && m.at >= 0)
    .sort((a, b) => {
      const starts = Number(b.at === 0) - Number(a.at === 0);
      if (starts !== 0) return starts;
      if (a.at !== b.at) return a.at - b.at;
      const origin = ORIGIN_ORDER.indexOf(a.skill.origin) - ORIGIN_ORDER.indexOf(b.skill.origin);
      if (origin !== 0) return origin;
      return a.index - b.index;
    })
    .map((m) => m.skill);
}

export type TypedSkill = { kind: 'skill'; skill: ChatSkill } | { kind: 'off'; name: string } | { kind: 'unknown'; name: string } | null;

/** The skill a message starts with ("/name" and then the end or white space). */
export function typedSkill(composer: string, skills: readonly ChatSkill[]): TypedSkill {
  const m = /^\s*\/([a-z0-9-]{1,64})(?:\s|$)/.exec(composer);
  if (m === null) return null;
  const name = m[1]!;
  const visible = skills.find((s) => s.name === name && !s.hidden);
  if (visible === undefined) return { kind: 'unknown', name };
  if (visible.off) return { kind: 'off', name };
  return { kind: 'skill', skill: visible };
}

export function originName(origin: string): string {
  return origin === 'project' ? t`This project` : origin === 'personal' ? t`All your projects` : t`Built-in`;
}

/** The hint for a name that isn't a usable skill; the message then goes as typed. */
export function skillProblemHint(typed: TypedSkill, cardWaiting: boolean): string | null {
  if (typed === null || typed.kind === 'skill') return null;
  const name = typed.name;
  if (typed.kind === 'unknown') {
    return cardWaiting
      ? t`No skill called /${name} · this sends as a message and answers the waiting card with Don’t allow`
      : t`No skill called /${name} · this sends as a message`;
  }
  return cardWaiting
    ? t`/${name} is switched off for this project · this sends as a message and answers the waiting card with Don’t allow`
    : t`/${name} is switched off for this project · this sends as a message`;
}

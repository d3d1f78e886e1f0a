// What the new-skill form says about a typed name and description, checked against the loaded
// configuration as the person types.
import type { Scope, SkillsConfig, SkillRow } from './api';
import { DESCRIPTION_MAX } from './api';
import { charCount, nameSuggestion, NAME_RULE } from './texts';

export interface NewSkillCheck {
  nameValid: boolean;
  suggestion: string;
  /** The suggestion may be put in the field: not empty and not taken in the scope. */
  suggestionUsable: boolean;
  taken: boolean;
  replaced: SkillRow | null;
  /** A personal skill while a project skill of that name exists. */
  hiddenByProject: boolean;
  off: boolean;
  descriptionChars: number;
  descriptionOver: boolean;
  descriptionBlank: boolean;
  canCreate: boolean;
}

const takenIn = (config: SkillsConfig | null, scope: Scope, name: string) => config?.skills.some((s) => s.name === name && s.origin === scope) ?? false;

export function checkNewSkill(config: SkillsConfig | null, scope: Scope, name: string, description: string, creating: boolean): NewSkillCheck {
  const nameValid = NAME_RULE.test(name);
  const suggestion = nameSuggestion(name);
  const taken = nameValid && takenIn(config, scope, name);
  const visible = config?.skills.filter((s) => s.name === name && !s.hidden) ?? [];
  const replaced = (scope === 'project' ? visible.find((s) => s.origin !== 'project') : visible.find((s) => s.origin === 'builtin')) ?? null;
  const hiddenByProject = scope === 'personal' && (config?.skills.some((s) => s.name === name && s.origin === 'project') ?? false);
  const off = !hiddenByProject && (config?.off.includes(name) ?? false);
  const descriptionChars = charCount(description.trim());
  const descriptionOver = descriptionChars > DESCRIPTION_MAX;
  const descriptionBlank = description.trim() === '';
  return {
    nameValid,
    suggestion,
    suggestionUsable: suggestion !== '' && !takenIn(config, scope, suggestion),
    taken,
    replaced: nameValid ? replaced : null,
    hiddenByProject: nameValid && hiddenByProject,
    off: nameValid && off,
    descriptionChars,
    descriptionOver,
    descriptionBlank,
    canCreate: nameValid && !taken && !descriptionBlank && !descriptionOver && !creating,
  };
}

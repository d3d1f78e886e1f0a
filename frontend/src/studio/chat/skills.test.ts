import { describe, expect, it } from 'vitest';

import { readSkills, skillMatches, skillProblemHint, slashQuery, typedSkill } from './skills';

const skills = readSkills({
  skills: [
    { name: 'post-brief', origin: 'builtin' },
    { name: 'brief', origin: 'personal' },
    { name: 'debrief', origin: 'project' },
    { name: 'briefing', origin: 'project' },
    { name: 'brief', origin: 'project', hidden: true },
    { name: 'brief-old', origin: 'project', off: true },
    { name: 'rebrief', origin: 'builtin' },
    { origin: 'project' },
  ],
});

describe('skills', () => {
  it('orders matches: names that start with the query, then by position, origin and list order', () => {
    expect(skillMatches(skills, 'BRIEF').map((s) => `${s.origin}:${s.name}`)).toEqual([
      'project:briefing',
      'personal:brief',
      'project:debrief',
      'builtin:rebrief',
      'builtin:post-brief',
    ]);
  });

  it.each([
    ['/', ''],
    ['/Br', 'br'],
    ['/br x', null],
    [' /br', null],
    ['hello', null],
  ])('the menu for %j: %j', (text, query) => {
    expect(slashQuery(text)).toBe(query);
  });

  it.each([
    ['/brief', { kind: 'skill', name: 'brief' }],
    ['  /brief with arguments', { kind: 'skill', name: 'brief' }],
    ['/brief-old x', { kind: 'off', name: 'brief-old' }],
    ['/nope', { kind: 'unknown', name: 'nope' }],
    ['/Brief', null],
    ['/brief.', null],
    [`/${'a'.repeat(65)}`, null],
    ['say /brief', null],
  ])('%j names %j', (text, expected) => {
    const typed = typedSkill(text, skills);
    expect(typed === null ? null : { kind: typed.kind, name: typed.kind === 'skill' ? typed.skill.name : typed.name }).toEqual(expected);
  });

  it('says what happens to a name that is no usable skill', () => {
    expect(skillProblemHint(typedSkill('/nope', skills), false)).toBe('No skill called /nope · this sends as a message');
    expect(skillProblemHint(typedSkill('/brief-old', skills), false)).toBe('/brief-old is switched off for this project · this sends as a message');
    expect(skillProblemHint(typedSkill('/brief', skills), true)).toBeNull();
  });
});

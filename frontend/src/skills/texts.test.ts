import { describe, expect, it } from 'vitest';

import { lineDiff } from '../lib/lineDiff';
import { readConfig, type SkillsConfig } from './api';
import { checkNewSkill } from './newSkillForm';
import { diffRows } from './TextViewer';
import { cardSummary, configCounts, effectLine, instructionsSummary, lineCount, nameSuggestion, sizeText } from './texts';

const config = (raw: Record<string, unknown>): SkillsConfig => readConfig(raw);
const skill = (name: string, origin: string, extra: Record<string, unknown> = {}) => ({ name, origin, off: false, hidden: false, ...extra });

describe('counts and summaries', () => {
  it('say built-in only while nothing is own, the on/off form after', () => {
    const builtinOnly = config({ skills: [skill('a', 'builtin'), skill('b', 'builtin')] });
    expect(effectLine(configCounts(builtinOnly))).toBe('2 built-in');
    expect(cardSummary(builtinOnly)).toBe('2 built-in skills · no instructions yet');
    expect(cardSummary(config({ skills: [skill('a', 'builtin')] }))).toBe('1 built-in skill · no instructions yet');

    const own = config({
      skills: [skill('a', 'builtin', { hidden: true }), skill('a', 'project', { replaces: 'builtin' }), skill('b', 'builtin', { off: true })],
      skipped: [{ name: 'bad', origin: 'personal', why: 'no SKILL.md', dir: '/x' }],
      instructions: [
        { scope: 'personal', text: '  ', chars: 2, cap: 8000 },
        { scope: 'project', text: 'Be kind.', chars: 8, cap: 8000 },
      ],
    });
    expect(effectLine(configCounts(own))).toBe('1 on · 1 off · 1 not loaded');
    expect(cardSummary(own)).toBe('1 skill on · 1 off · 1 not loaded · instructions for this project');
    expect(cardSummary(config({ skills: [skill('x', 'personal')], instructions: [{ scope: 'personal', text: 'x' }, { scope: 'project', text: 'y' }] }))).toBe(
      '1 skill on · instructions for this project and for all',
    );
  });

  it('summarise instructions on one line, cut after 159 characters', () => {
    expect(instructionsSummary('# Rules\n\n  - Metric first.\n* Never promise.\n12. Credit.\n**bold** stays\n')).toBe('Rules · Metric first. · Never promise. · Credit. · **bold** stays');
    const long = `${'word '.repeat(31)}${'x'.repeat(40)}`;
    const cut = instructionsSummary(long);
    expect(cut.endsWith('…')).toBe(true);
    expect(cut).toBe(`${long.slice(0, 159).trimEnd()}…`);
    expect(instructionsSummary('a'.repeat(160))).toBe('a'.repeat(160));
  });

  it('count lines and sizes', () => {
    expect([lineCount(''), lineCount('a'), lineCount('a\n'), lineCount('a\n\n'), lineCount('a\nb')]).toEqual([0, 1, 1, 2, 2]);
    expect([sizeText(1023), sizeText(1024), sizeText(1536), sizeText(5 * 1024 ** 2), sizeText(3 * 1024 ** 3)]).toEqual(['1023 B', '1 KB', '1.5 KB', '5 MB', '3 GB']);
  });

  it.each([
    ['My Skill_name!', 'my-skill-name'],
    ['  Launch   brief  ', 'launch-brief'],
    ['___', ''],
    ['a--b', 'a-b'],
    [`${'a'.repeat(63)} b`, `${'a'.repeat(63)}`],
  ])('suggests %j as %j', (typed, suggested) => {
    expect(nameSuggestion(typed)).toBe(suggested);
  });
});

describe('the new-skill checks', () => {
  const loaded = config({
    skills: [skill('brief', 'builtin', { hidden: true }), skill('brief', 'project'), skill('plan', 'builtin'), skill('mine', 'personal')],
    off: ['plan', 'ghost'],
  });

  it('refuse a bad or taken name and offer a suggestion that is free', () => {
    const bad = checkNewSkill(loaded, 'project', 'My Plan', 'x', false);
    expect(bad).toMatchObject({ nameValid: false, suggestion: 'my-plan', suggestionUsable: true, canCreate: false });
    expect(checkNewSkill(loaded, 'project', 'Brief', 'x', false)).toMatchObject({ suggestion: 'brief', suggestionUsable: false });
    expect(checkNewSkill(loaded, 'project', '___', 'x', false)).toMatchObject({ suggestion: '', suggestionUsable: false });
    expect(checkNewSkill(loaded, 'project', 'brief', 'x', false)).toMatchObject({ taken: true, canCreate: false });
    expect(checkNewSkill(loaded, 'personal', 'brief', 'x', false)).toMatchObject({ taken: false, hiddenByProject: true, off: false, canCreate: true });
    expect(checkNewSkill(loaded, 'project', 'a'.repeat(65), 'x', false).nameValid).toBe(false);
  });

  it('find the skill replaced and the off list', () => {
    expect(checkNewSkill(loaded, 'project', 'plan', 'x', false)).toMatchObject({ off: true, replaced: { name: 'plan', origin: 'builtin' } });
    expect(checkNewSkill(loaded, 'project', 'mine', 'x', false)).toMatchObject({ off: false, replaced: { origin: 'personal' } });
    expect(checkNewSkill(loaded, 'personal', 'mine', 'x', false)).toMatchObject({ taken: true });
    expect(checkNewSkill(loaded, 'project', 'ghost', 'x', false)).toMatchObject({ off: true, replaced: null });
  });

  it('hold the description to one line under 1,000 characters', () => {
    expect(checkNewSkill(loaded, 'project', 'new', `  ${'d'.repeat(1000)}  `, false)).toMatchObject({ descriptionOver: false, canCreate: true });
    expect(checkNewSkill(loaded, 'project', 'new', 'd'.repeat(1001), false)).toMatchObject({ descriptionOver: true, canCreate: false });
    expect(checkNewSkill(loaded, 'project', 'new', '   ', false)).toMatchObject({ descriptionBlank: true, canCreate: false });
    expect(checkNewSkill(loaded, 'project', 'new', 'ok', true).canCreate).toBe(false);
  });
});

describe('the text viewer’s rows', () => {
  it('fold unchanged runs beyond two lines of a change', () => {
    const old = Array.from({ length: 100 }, (_, i) => `line ${i + 1}`);
    const next = old.map((l, i) => (i === 49 ? 'changed' : l));
    const rows = diffRows(lineDiff(old.join('\n'), next.join('\n')), false);
    expect(rows.map((r) => (r.kind === 'fold' ? `… ${r.count}` : `${r.line.kind} ${r.line.text}`))).toEqual([
      '… 47',
      'same line 48',
      'same line 49',
      'del line 50',
      'add changed',
      'same line 51',
      'same line 52',
      '… 48',
    ]);
    expect(diffRows(lineDiff(old.join('\n'), next.join('\n')), true)).toHaveLength(101);
  });

  it('keep a run of three unchanged lines', () => {
    const rows = diffRows(lineDiff('a\nb\nc\nd\ne\nf\ng', 'A\nb\nc\nd\ne\nf\nG'), false);
    expect(rows.every((r) => r.kind === 'line')).toBe(true);
  });
});

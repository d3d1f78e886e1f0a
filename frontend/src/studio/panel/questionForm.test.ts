import { describe, expect, it } from 'vitest';

import {
  answersOf,
  messageQuestion,
  optionImageUrl,
  readQuestionForm,
  shownAnswer,
  type Draft,
  type Question,
  type QuestionForm,
} from './questionForm';

const BASE = 'http://127.0.0.1:40500/v/0123456789abcdef0123456789abcdef/';

// The instructions file's example, as the desktop stores it.
const TEASER = {
  title: 'A few choices for the teaser',
  intro: 'Pick what fits.\nThe rest is up to me.',
  questions: [
    { id: 'hook', label: 'What should the hook lead with?', type: 'choice', optional: false, options: [{ value: 'The problem', label: 'The problem' }, { value: 'The result', label: 'The result' }] },
    { id: 'shots', label: 'Which shots must be in it?', type: 'multi', optional: false, options: [{ value: 'close', label: 'Close-up' }, { value: 'hands', label: 'Hands at the bench' }, { value: 'wide', label: 'Wide' }] },
    { id: 'length', label: 'Length', type: 'segmented', optional: false, options: [{ value: '9 s', label: '9 s' }, { value: '15 s', label: '15 s' }] },
    { id: 'tech', label: 'How technical?', type: 'scale', optional: false, min: 1, max: 5, minLabel: 'Plain', maxLabel: 'Engineer-level' },
    { id: 'colour', label: 'Highlight colour', type: 'color', optional: false, options: [{ value: '#F2C94C', label: '#F2C94C' }] },
    { id: 'cover', label: 'Cover frame', type: 'image', optional: false, options: [{ value: 'f1', label: 'Frame 1', src: 'work/f1.png' }] },
    { id: 'avoid', label: 'Anything to avoid?', type: 'text', optional: true, placeholder: 'Say what to leave out', hint: '' },
  ],
};

const form = readQuestionForm(TEASER)!;
const byId = (id: string): Question => form.questions.find((q) => q.id === id)!;

describe('reading a stored form', () => {
  it('keeps every question of the seven kinds with the keys of its kind', () => {
    expect(form.title).toBe('A few choices for the teaser');
    expect(form.intro).toBe('Pick what fits.\nThe rest is up to me.');
    expect(form.questions.map((q) => [q.id, q.type, q.optional])).toEqual([
      ['hook', 'choice', false],
      ['shots', 'multi', false],
      ['length', 'segmented', false],
      ['tech', 'scale', false],
      ['colour', 'color', false],
      ['cover', 'image', false],
      ['avoid', 'text', true],
    ]);
    expect(byId('tech')).toMatchObject({ min: 1, max: 5, minLabel: 'Plain', maxLabel: 'Engineer-level', options: [] });
    expect(byId('cover').options).toEqual([{ value: 'f1', label: 'Frame 1', src: 'work/f1.png' }]);
    expect(byId('avoid')).toMatchObject({ placeholder: 'Say what to leave out' });
    expect(byId('avoid').hint).toBeUndefined();
  });

  it.each([
    ['null', null],
    ['a list', [TEASER]],
    ['a text', 'questions'],
    ['no questions', { title: 'x' }],
    ['questions that are an object', { questions: { a: 1 } }],
    ['an empty list', { questions: [] }],
    ['only unreadable questions', { questions: [null, 3, { id: 'a', type: 'Choice', label: 'A' }, { type: 'text', label: 'no id' }] }],
  ])('draws nothing from %s', (_, value) => {
    expect(readQuestionForm(value)).toBeNull();
  });

  it('leaves out what it can’t read and keeps the rest in order', () => {
    const read = readQuestionForm({
      title: 7,
      intro: '   ',
      questions: [
        { id: 'a', type: 'choice', options: ['x', { value: 'y', label: '' }, { label: 'no value' }, 5, 'x', { value: 'z', label: 'Zed', src: 'work/z.png' }] },
        'not a question',
        { id: 'b', type: 'scale', min: 2.5, max: 500 },
        { id: 'c', type: 'scale', min: 0, max: 20, options: ['dropped'] },
        { id: 'd', type: 'text', label: 'D', placeholder: 3, optional: 'yes' },
      ],
    })!;
    expect(read.title).toBe('');
    expect(read.intro).toBeUndefined();
    expect(read.questions.map((q) => q.id)).toEqual(['a', 'b', 'c', 'd']);
    const [a, b, c, d] = read.questions as [Question, Question, Question, Question];
    expect(a.label).toBe('a');
    expect(a.options).toEqual([
      { value: 'x', label: 'x' },
      { value: 'y', label: 'y' },
      { value: 'z', label: 'Zed' },
    ]);
    // Bounds the desktop would refuse draw the default scale, never hundreds of steps.
    expect([b.min, b.max]).toEqual([1, 5]);
    expect([c.min, c.max, c.options]).toEqual([0, 20, []]);
    expect([d.optional, d.placeholder]).toEqual([false, undefined]);
  });

  it('draws at most 20 questions of 12 options', () => {
    const many = readQuestionForm({
      questions: Array.from({ length: 25 }, (_, i) => ({ id: `q${i}`, type: 'choice', options: Array.from({ length: 15 }, (_, j) => `o${j}`) })),
    })!;
    expect(many.questions).toHaveLength(20);
    expect(many.questions[0]!.options).toHaveLength(12);
  });
});

describe('the answers sent', () => {
  const draft = (value: Draft['value'], decide = false): Draft => ({ decide, value });

  it.each<[string, string, Draft, unknown]>([
    ['a choice', 'hook', draft('The result'), { value: 'The result' }],
    ['a choice that is no option', 'hook', draft('The end'), undefined],
    ['several of a multi, in the options’ order', 'shots', draft(['wide', 'close', 'wide']), { value: ['close', 'wide'] }],
    ['a multi with none', 'shots', draft([]), undefined],
    ['a multi with values that are no options', 'shots', draft(['gone']), undefined],
    ['a segment', 'length', draft('15 s'), { value: '15 s' }],
    ['a step', 'tech', draft(4), { value: 4 }],
    ['the top step', 'tech', draft(5), { value: 5 }],
    ['a step off the scale', 'tech', draft(6), undefined],
    ['a step that is a text', 'tech', draft('4'), undefined],
    ['a suggested colour', 'colour', draft('#F2C94C'), { value: '#F2C94C' }],
    ['a colour of the person’s own', 'colour', draft('#abcdef'), { value: '#abcdef' }],
    ['a colour that isn’t one', 'colour', draft('abcdef'), undefined],
    ['a picture', 'cover', draft('f1'), { value: 'f1' }],
    ['a text with line breaks', 'avoid', draft('No logos\nno music'), { value: 'No logos\nno music' }],
    ['a text of spaces', 'avoid', draft('  \n '), undefined],
    ['decide on a question without a value', 'hook', draft(null, true), { decide: true }],
    ['decide over a value', 'tech', draft(3, true), { decide: true }],
    ['nothing', 'hook', draft(null), undefined],
  ])('%s', (_, id, given, expected) => {
    const answers = answersOf(form, { [id]: given });
    expect(answers[id]).toEqual(expected);
    expect(Object.keys(answers)).toEqual(expected === undefined ? [] : [id]);
  });

  it('sends only the questions answered, and nothing for ids the form doesn’t have', () => {
    expect(answersOf(form, { hook: draft('The problem'), gone: draft('x'), length: draft(null, true) })).toEqual({
      hook: { value: 'The problem' },
      length: { decide: true },
    });
  });
});

describe('placing the desktop’s validation message', () => {
  const twins = readQuestionForm({
    questions: [
      { id: 'a', label: 'Tone', type: 'text' },
      { id: 'b', label: 'Tone of voice', type: 'text' },
      { id: 'c', type: 'text' },
      { id: 'd', label: 'Tone', type: 'text' },
    ],
  }) as QuestionForm;

  it.each([
    ['a label', '“Tone of voice” needs an answer, or choose Decide for me', 1],
    ['a shorter label that begins the same', '“Tone”: that answer doesn\'t fit the question', 0],
    ['an id where there is no label', '“c”: pick a step', 2],
    ['no question', 'Something else went wrong', null],
    ['a label without its quotes', 'Tone needs an answer', null],
  ])('by %s', (_, message, expected) => {
    expect(messageQuestion(twins, message)).toBe(expected);
  });
});

describe('option pictures', () => {
  it.each([
    ['a work file', 'work/f1.png', `${BASE}work/f1.png`],
    ['a view file in a folder', 'views/frames/a.webp', `${BASE}views/frames/a.webp`],
    ['spaces, a hash, a percent sign and non-ASCII', 'work/my #1 100%é.png', `${BASE}work/my%20%231%20100%25%C3%A9.png`],
    ['a question mark', 'work/a?b.png', `${BASE}work/a%3Fb.png`],
  ])('%s is shown from the session’s files', (_, src, expected) => {
    expect(optionImageUrl(src, BASE)).toBe(expected);
  });

  it.each([
    ['no path', undefined],
    ['a folder alone', 'views/'],
    ['a hidden file', 'work/.hidden.png'],
    ['a leading slash', '/views/a.png'],
    ['another folder', 'assets/a.png'],
    ['a backslash', 'work\\f1.png'],
    ['a way up', 'work/../../secret.png'],
    ['an empty part', 'work//a.png'],
    ['a whole address', 'https://example.com/a.png'],
  ])('%s is not shown', (_, src) => {
    expect(optionImageUrl(src, BASE)).toBeNull();
  });

  it('shows nothing while the session has no server', () => {
    expect(optionImageUrl('work/f1.png', '')).toBeNull();
  });
});

describe('reading back a stored answer', () => {
  it.each<[string, string, unknown, unknown]>([
    ['an option by its label', 'shots', { shots: { value: ['hands', 'close', 'gone', 4] } }, { kind: 'options', labels: ['Hands at the bench', 'Close-up', 'gone'] }],
    ['a choice', 'cover', { cover: { value: 'f1' } }, { kind: 'options', labels: ['Frame 1'] }],
    ['a step with both labels', 'tech', { tech: { value: 4 } }, { kind: 'step', step: 4, min: 1, max: 5, minLabel: 'Plain', maxLabel: 'Engineer-level' }],
    ['a colour', 'colour', { colour: { value: '#abcdef' } }, { kind: 'color', color: '#ABCDEF' }],
    ['a text', 'avoid', { avoid: { value: 'No logos' } }, { kind: 'text', text: 'No logos' }],
    ['“you decide”', 'hook', { hook: { decide: true, value: 'x' } }, { kind: 'decide' }],
    ['a skipped question', 'avoid', {}, { kind: 'none' }],
    ['a record that is no object', 'hook', 'answers', { kind: 'none' }],
    ['an entry that is no object', 'hook', { hook: 'The problem' }, { kind: 'none' }],
    ['a choice that is a number', 'hook', { hook: { value: 3 } }, { kind: 'none' }],
    ['a multi that is a text', 'shots', { shots: { value: 'close' } }, { kind: 'none' }],
    ['a step that is a text', 'tech', { tech: { value: 'four' } }, { kind: 'text', text: 'four' }],
    ['a colour that isn’t one', 'colour', { colour: { value: { r: 1 } } }, { kind: 'text', text: '{"r":1}' }],
    ['an inherited key', 'toString', {}, { kind: 'none' }],
  ])('%s', (_, id, record, expected) => {
    const question = form.questions.find((q) => q.id === id) ?? { ...byId('hook'), id };
    expect(shownAnswer(question, record)).toEqual(expected);
  });
});

import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { resetSessionsClientForTests, type SessionSnapshot, type ViewJson } from '../../sessions/client';
import { fakeAgent, fakeQuestionView, FakeSession, fakeSnapshot, type FakeOrvanta } from '../../test/fakeOrvanta';
import { freshPage, stubResizeObserver } from '../../test/reset';
import { useSessionState } from '../workspace/sessionState';
import { SessionPanel } from './SessionPanel';

const SID = 's00000000001';
const BASE = 'http://127.0.0.1:40500/v/0123456789abcdef0123456789abcdef/';

let orvanta: FakeOrvanta;
let backend: FakeSession;

beforeEach(() => {
  stubResizeObserver();
  orvanta = freshPage();
  resetSessionsClientForTests();
  backend = new FakeSession(orvanta);
});

const opts = (...values: string[]) => values.map((value) => ({ value, label: value }));

// One question of each kind, as the desktop stores them.
const QUESTIONS = {
  choice: { id: 'hook', label: 'What should the hook lead with?', type: 'choice', optional: false, options: opts('The problem', 'The result') },
  multi: {
    id: 'shots',
    label: 'Which shots must be in it?',
    type: 'multi',
    optional: false,
    options: [
      { value: 'close', label: 'Close-up' },
      { value: 'hands', label: 'Hands at the bench' },
      { value: 'wide', label: 'Wide' },
    ],
  },
  segmented: { id: 'length', label: 'Length', type: 'segmented', optional: false, options: opts('9 s', '15 s', '30 s') },
  scale: { id: 'tech', label: 'How technical?', type: 'scale', optional: false, min: 1, max: 5, minLabel: 'Plain', maxLabel: 'Engineer-level' },
  color: { id: 'colour', label: 'Highlight colour', type: 'color', optional: false, options: [{ value: '#F2C94C', label: 'Sun' }, { value: '#FFFFFF', label: '#FFFFFF' }] },
  image: {
    id: 'cover',
    label: 'Cover frame',
    type: 'image',
    optional: false,
    options: [
      { value: 'f1', label: 'Frame 1', src: 'work/f1.png' },
      { value: 'f2', label: 'Frame 2', src: 'work/frames/f 2.png' },
    ],
  },
  text: { id: 'avoid', label: 'Anything to avoid?', type: 'text', optional: true, placeholder: 'Logos, music, …', hint: 'Leave it empty when anything goes.' },
};

const TEASER = {
  title: 'A few choices for the teaser',
  intro: 'Three quick ones.\nThen I’ll cut it.',
  questions: Object.values(QUESTIONS),
};

function mount(views: ViewJson[], fields: Partial<SessionSnapshot> = {}) {
  backend.snapshot = fakeSnapshot({ id: SID, views, agents: [fakeAgent({ id: 'a000001', name: 'Claude Code', running: true, status: 'waiting' })], ...fields });
  function Host() {
    const { snapshot } = useSessionState(structuredClone(backend.snapshot), () => undefined);
    return <SessionPanel session={snapshot} projectName="Acme" expanded={false} onExpandedChange={() => undefined} />;
  }
  return render(
    <I18nProvider i18n={i18n}>
      <Host />
    </I18nProvider>,
  );
}

async function ready() {
  await waitFor(() => expect(orvanta.listening('session://panel')).toBe(1));
}

function question(id: string): HTMLElement {
  return document.querySelector(`[data-question-id="${id}"]`) as HTMLElement;
}

async function send() {
  await userEvent.click(screen.getByRole('button', { name: 'Send answers' }));
}

function sent(): unknown[] {
  return orvanta.callsOf('question_answer').map((c) => c.args);
}

describe('the question form', () => {
  it('shows the title, the intro with its line breaks, hints, placeholders, scale labels and which questions are optional', async () => {
    mount([fakeQuestionView('v1', TEASER)]);
    await ready();
    expect(screen.getByRole('heading', { name: 'A few choices for the teaser' })).toBeInTheDocument();
    expect(document.querySelector('[data-question-intro]')?.textContent).toBe('Three quick ones.\nThen I’ll cut it.');
    const avoid = question('avoid');
    expect(within(avoid).getByText('optional')).toBeInTheDocument();
    expect(within(avoid).getByText('Leave it empty when anything goes.')).toBeInTheDocument();
    expect(within(avoid).getByRole('textbox')).toHaveAttribute('placeholder', 'Logos, music, …');
    expect(avoid.querySelector('[data-required-mark]')).toBeNull();
    expect(document.querySelectorAll('[data-required-mark]')).toHaveLength(6);
    expect(within(question('tech')).getByText('Plain')).toBeInTheDocument();
    expect(within(question('tech')).getByText('Engineer-level')).toBeInTheDocument();
    expect(within(question('tech')).getAllByRole('radio').map((r) => r.textContent)).toEqual(['1', '2', '3', '4', '5']);
    expect(screen.getByRole('group', { name: /Which shots must be in it\?/ })).toBe(question('shots'));
  });

  it('shows each picture option from the session’s files, and none for a path outside them', async () => {
    const cover = {
      ...QUESTIONS.image,
      options: [...QUESTIONS.image.options, { value: 'f3', label: 'Frame 3', src: 'assets/f3.png' }],
    };
    mount([fakeQuestionView('v1', { title: 'Cover', questions: [cover] })]);
    await ready();
    const images = [...question('cover').querySelectorAll('img')].map((img) => img.getAttribute('src'));
    expect(images).toEqual([`${BASE}work/f1.png`, `${BASE}work/frames/f%202.png`]);
    expect(within(question('cover')).getByRole('radio', { name: /Frame 3/ })).toBeInTheDocument();
  });

  it.each<[string, keyof typeof QUESTIONS, (q: HTMLElement) => Promise<void>, unknown]>([
    ['a choice', 'choice', (q) => userEvent.click(within(q).getByRole('radio', { name: 'The result' })), { value: 'The result' }],
    [
      'several of a multi, in the options’ order',
      'multi',
      async (q) => {
        await userEvent.click(within(q).getByRole('checkbox', { name: 'Wide' }));
        await userEvent.click(within(q).getByRole('checkbox', { name: 'Close-up' }));
        await userEvent.click(within(q).getByRole('checkbox', { name: 'Hands at the bench' }));
        await userEvent.click(within(q).getByRole('checkbox', { name: 'Hands at the bench' }));
      },
      { value: ['close', 'wide'] },
    ],
    ['a segment', 'segmented', (q) => userEvent.click(within(q).getByRole('radio', { name: '15 s' })), { value: '15 s' }],
    ['a step', 'scale', (q) => userEvent.click(within(q).getByRole('radio', { name: '4' })), { value: 4 }],
    ['a suggested colour', 'color', (q) => userEvent.click(within(q).getByRole('radio', { name: 'Sun' })), { value: '#F2C94C' }],
    [
      'a colour of the person’s own',
      'color',
      async (q) => {
        fireEvent.change(q.querySelector('input[type="color"]')!, { target: { value: '#12ab9f' } });
      },
      { value: '#12ab9f' },
    ],
    ['a picture', 'image', (q) => userEvent.click(within(q).getByRole('radio', { name: /Frame 2/ })), { value: 'f2' }],
    ['a text with a line break', 'text', (q) => userEvent.type(within(q).getByRole('textbox'), 'No logos{Enter}no music'), { value: 'No logos\nno music' }],
    ['“Decide for me”', 'scale', (q) => userEvent.click(within(q).getByRole('button', { name: 'Decide for me' })), { decide: true }],
  ])('sends %s as its answer', async (_, kind, act, expected) => {
    const q = QUESTIONS[kind];
    mount([fakeQuestionView('v1', { title: 'One', questions: [q] })]);
    await ready();
    await act(question(q.id));
    await send();
    await waitFor(() => expect(sent()).toHaveLength(1));
    expect(sent()[0]).toEqual({ sessionId: SID, viewId: 'v1', answers: { [q.id]: expected } });
  });

  it('sends only the questions answered; a value picked after “Decide for me” takes its place', async () => {
    mount([fakeQuestionView('v1', TEASER)]);
    await ready();
    const tech = question('tech');
    await userEvent.click(within(tech).getByRole('button', { name: 'Decide for me' }));
    expect(within(tech).getByRole('button', { name: 'Decide for me' })).toHaveAttribute('aria-pressed', 'true');
    await userEvent.click(within(tech).getByRole('radio', { name: '2' }));
    expect(within(tech).getByRole('button', { name: 'Decide for me' })).toHaveAttribute('aria-pressed', 'false');
    await userEvent.click(within(question('hook')).getByRole('button', { name: 'Decide for me' }));
    await userEvent.type(within(question('avoid')).getByRole('textbox'), '   ');
    orvanta.failing.set('question_answer', { code: 'validation_failed', message: '“Which shots must be in it?” needs an answer, or choose Decide for me' });
    await send();
    await waitFor(() => expect(sent()).toHaveLength(1));
    expect((sent()[0] as { answers: unknown }).answers).toEqual({ hook: { decide: true }, tech: { value: 2 } });
  });
});

describe('what the desktop refuses', () => {
  it('shows a validation message at its question, keeps the form, and clears it when that question changes', async () => {
    mount([fakeQuestionView('v1', TEASER)]);
    await ready();
    await userEvent.click(within(question('hook')).getByRole('radio', { name: 'The problem' }));
    // The fake refuses the first required question without an answer, by its label.
    await send();
    const shots = question('shots');
    const message = await within(shots).findByRole('alert');
    expect(message).toHaveTextContent('“Which shots must be in it?” needs an answer, or choose Decide for me');
    expect(shots).toHaveAttribute('aria-invalid', 'true');
    expect(document.querySelectorAll('[data-question-error]')).toHaveLength(1);
    expect(within(question('hook')).getByRole('radio', { name: 'The problem' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('button', { name: 'Send answers' })).toBeEnabled();
    await userEvent.click(within(question('hook')).getByRole('radio', { name: 'The result' }));
    expect(within(shots).getByRole('alert')).toBeInTheDocument();
    await userEvent.click(within(shots).getByRole('checkbox', { name: 'Wide' }));
    expect(within(shots).queryByRole('alert')).toBeNull();
  });

  it.each([
    ['a validation message that names no question', { code: 'validation_failed', message: '“Gone”: pick a step' }, '“Gone”: pick a step'],
    ['an answered question', { code: 'conflict', message: 'This question was already answered.' }, 'This question was already answered.'],
    ['a closed session', { code: 'not_open', message: 'This session isn’t open.' }, 'This session isn’t open.'],
    ['a failure without a sentence', { code: 'internal' }, 'Something went wrong on this computer. Try again.'],
  ])('shows %s under the form', async (_, error, text) => {
    mount([fakeQuestionView('v1', { title: 'One', questions: [QUESTIONS.choice] })]);
    await ready();
    orvanta.failing.set('question_answer', error);
    await send();
    const notice = await screen.findByRole('alert');
    expect(notice).toHaveTextContent(text);
    expect(within(question('hook')).queryByRole('alert')).toBeNull();
    expect(document.querySelector('[data-question-form]')).not.toBeNull();
  });
});

describe('answered questions', () => {
  const ONE = { title: 'One', questions: [QUESTIONS.choice, QUESTIONS.scale, QUESTIONS.text] };

  async function answerAll() {
    await userEvent.click(within(question('hook')).getByRole('radio', { name: 'The result' }));
    await userEvent.click(within(question('tech')).getByRole('button', { name: 'Decide for me' }));
    await send();
    return (await screen.findByText(/Sent to|Held:/)).closest('[data-question-answered]') as HTMLElement;
  }

  it.each([
    ['running', true, 'sent', 'Sent to Claude Code.'],
    ['not running', false, 'held', 'Held: Claude Code isn’t running, so your answers reach it when it starts again.'],
  ])('shows the answers read-only and where they went when the agent is %s', async (_, running, delivery, line) => {
    mount([fakeQuestionView('v1', ONE)]);
    await ready();
    backend.put(fakeAgent({ id: 'a000001', name: 'Claude Code', running }));
    const answered = await answerAll();
    expect(answered).toHaveAttribute('data-delivery', delivery);
    expect(answered.querySelector('[data-delivery-line]')).toHaveTextContent(line);
    expect(document.querySelector('[data-question-form]')).toBeNull();
    expect(screen.queryByRole('radio')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Send answers' })).toBeNull();
    const rows = [...answered.querySelectorAll('[data-answer-id]')].map((row) => [row.querySelector('dt')?.textContent, row.querySelector('dd')?.textContent]);
    expect(rows).toEqual([
      ['What should the hook lead with?', 'The result'],
      ['How technical?', 'You decide'],
      ['Anything to avoid?', 'No answer'],
    ]);
  });

  it('follows the delivery: held after a failed hand-over, then delivered when the agent starts', async () => {
    mount([fakeQuestionView('v1', ONE)]);
    await ready();
    const answered = await answerAll();
    expect(answered).toHaveAttribute('data-delivery', 'sent');
    const view = () => structuredClone(backend.snapshot.views[0]!);
    act(() => orvanta.emit('session://panel', { sessionId: SID, reason: 'held', view: { ...view(), delivery: 'held' } }));
    await waitFor(() => expect(document.querySelector('[data-question-answered]')).toHaveAttribute('data-delivery', 'held'));
    act(() => orvanta.emit('session://panel', { sessionId: SID, reason: 'delivered', view: { ...view(), delivery: 'sent' } }));
    await waitFor(() => expect(document.querySelector('[data-question-answered]')).toHaveAttribute('data-delivery', 'delivered'));
    expect(screen.getByText('Delivered to Claude Code.')).toBeInTheDocument();
  });

  it('turns read-only when an answer arrives by an event, and reads a stored view as it is', async () => {
    mount([fakeQuestionView('v1', ONE)]);
    await ready();
    const answer = { hook: { value: 'The problem' }, tech: { value: 3 }, avoid: { value: 'Jargon\nand logos' } };
    act(() =>
      orvanta.emit('session://panel', {
        sessionId: SID,
        reason: 'answered',
        view: fakeQuestionView('v1', ONE, { answer, answeredAt: 1_700_000_100_000, delivery: 'held' }),
      }),
    );
    const answered = await waitFor(() => document.querySelector('[data-question-answered]') as HTMLElement);
    expect(answered).toHaveAttribute('data-delivery', 'held');
    expect(answered.querySelector('time')).not.toBeNull();
    const dd = [...answered.querySelectorAll('dd')].map((d) => d.textContent);
    expect(dd).toEqual(['The problem', '3 on a scale of 1 to 5 (Plain … Engineer-level)', 'Jargon\nand logos']);
  });

  it('keeps what the person filled in while another view comes forward and they come back', async () => {
    mount([fakeQuestionView('v1', ONE)]);
    await ready();
    await userEvent.click(within(question('hook')).getByRole('radio', { name: 'The result' }));
    await userEvent.type(within(question('avoid')).getByRole('textbox'), 'Stock music');
    const page = { ...fakeQuestionView('v2', null), kind: 'page', title: 'Draft page', file: 'views/a.html', url: `${BASE}views/a.html`, updatedAt: 1_700_000_200_000 };
    act(() => orvanta.emit('session://panel', { sessionId: SID, reason: 'created', view: page }));
    await waitFor(() => expect(document.querySelector('[data-question-form]')).toBeNull());
    await userEvent.click(screen.getByRole('tab', { name: 'One' }));
    expect(within(question('hook')).getByRole('radio', { name: 'The result' })).toHaveAttribute('aria-checked', 'true');
    expect(within(question('avoid')).getByRole('textbox')).toHaveValue('Stock music');
  });
});

describe('views the panel can’t read', () => {
  it.each([
    ['no form', null],
    ['a form that is text', 'questions'],
    ['questions of unknown kinds', { questions: [{ id: 'a', type: 'slider', label: 'A' }] }],
  ])('a question view with %s says it can’t be shown and the other tabs still work', async (_, form) => {
    mount([
      { ...fakeQuestionView('v0', null), kind: 'image', title: 'Photo', file: 'views/p.png', url: `${BASE}views/p.png`, updatedAt: 1 },
      { ...fakeQuestionView('v1', form), title: 'Broken' },
      null as unknown as ViewJson,
      { id: 'v3', kind: 3 } as unknown as ViewJson,
    ]);
    await ready();
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['Photo', 'Broken']);
    expect(screen.getByText('This question can’t be shown.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('tab', { name: 'Photo' }));
    expect(screen.getByRole('img', { name: 'Photo' })).toHaveAttribute('src', `${BASE}views/p.png`);
  });

  it('reads an answer record of another shape as no answers', async () => {
    mount([fakeQuestionView('v1', { title: 'One', questions: [QUESTIONS.choice, QUESTIONS.multi] }, { answer: ['x'], delivery: 'weird' })]);
    await ready();
    const answered = document.querySelector('[data-question-answered]') as HTMLElement;
    expect(answered).toHaveAttribute('data-delivery', 'unknown');
    expect([...answered.querySelectorAll('dd')].map((d) => d.textContent)).toEqual(['No answer', 'No answer']);
  });
});

// The question form of a question view as the panel draws it, and the pure rules around it: the
// form read from whatever the view holds, the person's draft turned into the answers sent, the
// desktop's validation message placed by its question, an option's picture found among the
// session's files, and a stored answer read back for the answered view.
import type { QuestionAnswerEntry, QuestionAnswers } from '../../sessions/client';
import { framedUrl } from './panelViews';

export const QUESTION_TYPES = ['choice', 'multi', 'segmented', 'scale', 'color', 'image', 'text'] as const;
export type QuestionType = (typeof QUESTION_TYPES)[number];

export interface QuestionOption {
  value: string;
  label: string;
  /** Image questions only: a session-relative file. */
  src?: string;
}

export interface Question {
  id: string;
  /** The question's label, or its id when it has none. */
  label: string;
  type: QuestionType;
  optional: boolean;
  hint?: string;
  placeholder?: string;
  min: number;
  max: number;
  minLabel?: string;
  maxLabel?: string;
  options: QuestionOption[];
}

export interface QuestionForm {
  title: string;
  intro?: string;
  questions: Question[];
}

// The desktop never stores more than these; a record edited by hand could hold anything, and the
// panel draws no more than the desktop would have accepted.
const MAX_QUESTIONS = 20;
const MAX_OPTIONS = 12;
const DEFAULT_MIN = 1;
const DEFAULT_MAX = 5;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

function isQuestionType(value: unknown): value is QuestionType {
  return typeof value === 'string' && (QUESTION_TYPES as readonly string[]).includes(value);
}

function wholeNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isSafeInteger(value) ? value : undefined;
}

function readOption(value: unknown, type: QuestionType): QuestionOption | null {
  if (typeof value === 'string') return value === '' ? null : { value, label: value };
  if (!isRecord(value) || typeof value.value !== 'string' || value.value === '') return null;
  const label = typeof value.label === 'string' && value.label !== '' ? value.label : value.value;
  const option: QuestionOption = { value: value.value, label };
  if (type === 'image' && typeof value.src === 'string') option.src = value.src;
  return option;
}

function readQuestion(value: unknown): Question | null {
  if (!isRecord(value) || typeof value.id !== 'string' || value.id === '' || !isQuestionType(value.type)) return null;
  const type = value.type;
  const label = typeof value.label === 'string' && value.label !== '' ? value.label : value.id;
  let min = wholeNumber(value.min) ?? DEFAULT_MIN;
  let max = wholeNumber(value.max) ?? DEFAULT_MAX;
  // Bounds the desktop would have refused draw the default scale rather than hundreds of steps.
  if (!(min >= 0 && min < max && max <= 100 && max - min <= 20)) {
    min = DEFAULT_MIN;
    max = DEFAULT_MAX;
  }
  const options: QuestionOption[] = [];
  if (Array.isArray(value.options) && type !== 'scale' && type !== 'text') {
    for (const entry of value.options.slice(0, MAX_OPTIONS)) {
      const option = readOption(entry, type);
      if (option !== null && !options.some((o) => o.value === option.value)) options.push(option);
    }
  }
  const question: Question = { id: value.id, label, type, optional: value.optional === true, min, max, options };
  const hint = text(value.hint);
  if (hint !== undefined && hint !== '') question.hint = hint;
  if (type === 'text') {
    const placeholder = text(value.placeholder);
    if (placeholder !== undefined) question.placeholder = placeholder;
  }
  if (type === 'scale') {
    const minLabel = text(value.minLabel);
    const maxLabel = text(value.maxLabel);
    if (minLabel !== undefined) question.minLabel = minLabel;
    if (maxLabel !== undefined) question.maxLabel = maxLabel;
  }
  return question;
}

/**
 * The form a question view holds, or null when it holds nothing the panel can draw (not an
 * object, no list of questions, no question of a known type). Entries it can't read are left
 * out; the rest keep their order.
 */
export function readQuestionForm(value: unknown): QuestionForm | null {
  if (!isRecord(value) || !Array.isArray(value.questions)) return null;
  const questions: Question[] = [];
  for (const entry of value.questions.slice(0, MAX_QUESTIONS)) {
    const question = readQuestion(entry);
    if (question !== null) questions.push(question);
  }
  if (questions.length === 0) return null;
  const form: QuestionForm = { title: typeof value.title === 'string' ? value.title : '', questions };
  const intro = text(value.intro);
  if (intro !== undefined && intro.trim() !== '') form.intro = intro;
  return form;
}

// ---- the person's draft ------------------------------------------------------------------------

/** What the person has put into one question so far. */
export interface Draft {
  /** "Decide for me": sent as the person's "you decide", whatever the value. */
  decide: boolean;
  /** A choice's value, the multi values in option order, a scale step, a colour, a text. */
  value: string | string[] | number | null;
}

export type Drafts = Readonly<Record<string, Draft>>;

export const EMPTY_DRAFT: Draft = { decide: false, value: null };

const COLOUR = /^#[0-9A-Fa-f]{6}$/;

export function isColour(value: unknown): value is string {
  return typeof value === 'string' && COLOUR.test(value);
}

/** The value a draft gives its question, or null when it gives none the question can take. */
function draftValue(question: Question, draft: Draft): string | string[] | number | null {
  const { value } = draft;
  switch (question.type) {
    case 'multi': {
      if (!Array.isArray(value)) return null;
      const chosen = question.options.map((o) => o.value).filter((v) => value.includes(v));
      return chosen.length === 0 ? null : chosen;
    }
    case 'scale':
      return typeof value === 'number' && Number.isSafeInteger(value) && value >= question.min && value <= question.max ? value : null;
    case 'color':
      return isColour(value) ? value : null;
    case 'text':
      return typeof value === 'string' && value.trim() !== '' ? value : null;
    default:
      return typeof value === 'string' && question.options.some((o) => o.value === value) ? value : null;
  }
}

/** Whether the person has answered the question in the draft, by a value or by "decide". */
export function draftAnswered(question: Question, draft: Draft | undefined): boolean {
  return draft !== undefined && (draft.decide || draftValue(question, draft) !== null);
}

/** The `answers` of `question_answer`: only the questions the person answered, by id. */
export function answersOf(form: QuestionForm, drafts: Drafts): QuestionAnswers {
  const answers: Record<string, QuestionAnswerEntry> = {};
  for (const question of form.questions) {
    const draft = drafts[question.id];
    if (draft === undefined) continue;
    if (draft.decide) {
      answers[question.id] = { decide: true };
      continue;
    }
    const value = draftValue(question, draft);
    if (value !== null) answers[question.id] = { value };
  }
  return answers;
}

/**
 * The index of the question a validation message of the desktop is about: each message begins
 * with the question's label (or id) in typographic quotes. The desktop checks in form order and
 * stops at the first failure, so the first question that fits is the one. Null when none does.
 */
export function messageQuestion(form: QuestionForm, message: string): number | null {
  const at = form.questions.findIndex((q) => message.startsWith(`“${q.label}”`));
  return at === -1 ? null : at;
}

// ---- option pictures -----------------------------------------------------------------------------

// The characters the desktop encodes in a file's address, byte by byte.
function encodeSegment(part: string): string {
  let out = '';
  for (const byte of new TextEncoder().encode(part)) {
    const c = byte;
    const encode = c < 0x20 || c === 0x7f || c >= 0x80 || ' "#%<>?\\`{}'.includes(String.fromCharCode(c));
    out += encode ? `%${c.toString(16).toUpperCase().padStart(2, '0')}` : String.fromCharCode(c);
  }
  return out;
}

/**
 * The address of an image option's picture on the session's loopback server, or null when its
 * path isn't one of the session's view files ("views/…" or "work/…", no hidden or empty parts, no
 * backslashes) or the address would leave the session's files.
 */
export function optionImageUrl(src: string | undefined, viewBase: string): string | null {
  if (typeof src !== 'string') return null;
  const parts = src.split('/');
  if (parts.length < 2 || (parts[0] !== 'views' && parts[0] !== 'work')) return null;
  if (parts.slice(1).some((p) => p === '' || p.startsWith('.') || p.includes('\\'))) return null;
  return framedUrl(viewBase + parts.map(encodeSegment).join('/'), viewBase);
}

// ---- the stored answer -----------------------------------------------------------------------------

/** How an answered question reads back. */
export type ShownAnswer =
  | { kind: 'none' }
  | { kind: 'decide' }
  | { kind: 'text'; text: string }
  | { kind: 'step'; step: number; min: number; max: number; minLabel?: string; maxLabel?: string }
  | { kind: 'color'; color: string }
  | { kind: 'options'; labels: string[] };

function labelOf(question: Question, value: string): string {
  return question.options.find((o) => o.value === value)?.label ?? value;
}

/** One question's entry of a stored answer record (anything at all) as the answered view shows it. */
export function shownAnswer(question: Question, record: unknown): ShownAnswer {
  const entry = isRecord(record) && Object.hasOwn(record, question.id) ? record[question.id] : undefined;
  if (!isRecord(entry)) return { kind: 'none' };
  if (entry.decide === true) return { kind: 'decide' };
  const value = entry.value;
  if (value === undefined || value === null) return { kind: 'none' };
  switch (question.type) {
    case 'multi':
      return Array.isArray(value)
        ? { kind: 'options', labels: value.filter((v): v is string => typeof v === 'string').map((v) => labelOf(question, v)) }
        : { kind: 'none' };
    case 'choice':
    case 'segmented':
    case 'image':
      return typeof value === 'string' ? { kind: 'options', labels: [labelOf(question, value)] } : { kind: 'none' };
    case 'scale': {
      if (typeof value !== 'number' || !Number.isFinite(value)) break;
      const shown: ShownAnswer = { kind: 'step', step: value, min: question.min, max: question.max };
      if (question.minLabel !== undefined && question.maxLabel !== undefined) {
        shown.minLabel = question.minLabel;
        shown.maxLabel = question.maxLabel;
      }
      return shown;
    }
    case 'color':
      if (isColour(value)) return { kind: 'color', color: value.toUpperCase() };
      break;
    default:
      break;
  }
  return { kind: 'text', text: typeof value === 'string' ? value : JSON.stringify(value) };
}

/** Whether a view's `answer` holds an answer record at all (an unanswered view has null). */
export function isAnswered(answer: unknown): boolean {
  return answer !== null && answer !== undefined;
}

// Small saved checks for the answers tests: a check is written as a table of who answered what.
import type { CheckCell, FullCheck } from './model';

export interface CellSpec {
  q: string;
  a: string;
  /** "y" answered and named, "n" answered and not, "e" an error, "s" skipped. */
  s: 'y' | 'n' | 'e' | 's';
  extra?: Partial<CheckCell>;
}

export interface CheckSpec {
  id?: string;
  at: string;
  cells?: CellSpec[];
  questions?: string[];
  /** Assistants and their state; those with cells and no entry are "asked". */
  assistants?: Record<string, string>;
  questionSet?: string;
  assistantSet?: string;
  nameSet?: string;
  matchVersion?: number;
  competitors?: string[];
  suggested?: { name: string; count: number }[];
  nextSteps?: { questionId: string; short: string; full: string }[];
  models?: Record<string, string>;
}

let seq = 0;

export function check(spec: CheckSpec): FullCheck {
  const cells: CheckCell[] = (spec.cells ?? []).map((c) => ({
    questionId: c.q,
    assistantId: c.a,
    state: c.s === 'e' ? 'error' : c.s === 's' ? 'skipped' : 'answered',
    mentioned: c.s === 'y',
    named: c.s === 'y',
    ...c.extra,
  }));
  const states: Record<string, string> = {};
  for (const c of cells) states[c.assistantId!] = 'asked';
  Object.assign(states, spec.assistants ?? {});
  const questions = spec.questions ?? [...new Set(cells.map((c) => c.questionId!))];
  const summaryAssistants = Object.entries(states).map(([id, state]) => {
    const mine = cells.filter((c) => c.assistantId === id && c.state === 'answered');
    return {
      id,
      state,
      mode: 'web',
      searched: true,
      auth: null,
      model: spec.models?.[id] ?? 'm1',
      answered: mine.length,
      mentioned: mine.filter((c) => c.mentioned).length,
    };
  });
  seq += 1;
  return {
    id: spec.id ?? `check-${seq}`,
    auditedAt: spec.at,
    sessionId: 's1',
    matchVersion: spec.matchVersion ?? 1,
    summary: {
      questionSet: spec.questionSet ?? 'q1',
      assistantSet: spec.assistantSet ?? 'a1',
      nameSet: spec.nameSet ?? 'n1',
      questions: questions.length,
      assistants: summaryAssistants,
    },
    answers: {
      questions: questions.map((id) => ({ id, text: `Question ${id}?` })),
      assistants: Object.entries(states).map(([id, state]) => ({ id, name: id, state, credential: 'OpenAI key', asked: questions.length })),
      cells,
      names: ['Field Notes'],
      competitors: spec.competitors ?? [],
      suggested: spec.suggested ?? [],
      nextSteps: spec.nextSteps ?? [],
    },
  };
}

/** A check with `mentioned` of `answered` answers from one assistant. */
export function rateCheck(at: string, mentioned: number, answered: number, extra: Partial<CheckSpec> = {}): FullCheck {
  const cells: CellSpec[] = [];
  for (let k = 0; k < answered; k += 1) cells.push({ q: `q${k}`, a: 'chatgpt', s: k < mentioned ? 'y' : 'n' });
  return check({ at, cells, ...extra });
}

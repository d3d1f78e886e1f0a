// What the visibility screens read from orvanta's desktop commands and from the account's saved
// snapshots, and the readers that turn a JSON answer into it. The answers come from another
// program (and snapshots partly from agents), so the readers never trust a shape: a missing or
// wrongly typed field becomes undefined (a list: empty, a flag: false) and the screens show "–".

// ---- reading helpers ----------------------------------------------------------------------

export type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function asObject(value: unknown): JsonObject {
  return isObject(value) ? value : {};
}

function text(o: JsonObject, key: string): string | undefined {
  const v = o[key];
  return typeof v === 'string' ? v : undefined;
}

function num(o: JsonObject, key: string): number | undefined {
  const v = o[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

function flag(o: JsonObject, key: string): boolean | undefined {
  const v = o[key];
  return typeof v === 'boolean' ? v : undefined;
}

function oneOf<T extends string>(o: JsonObject, key: string, allowed: readonly T[]): T | undefined {
  const v = o[key];
  return typeof v === 'string' && (allowed as readonly string[]).includes(v) ? (v as T) : undefined;
}

/** The objects of a list member, each read by `read`; anything else in the list is skipped. */
function objects<T>(o: JsonObject, key: string, read: (item: JsonObject) => T): T[] {
  const v = o[key];
  if (!Array.isArray(v)) return [];
  const out: T[] = [];
  for (const item of v) if (isObject(item)) out.push(read(item));
  return out;
}

function texts(o: JsonObject, key: string): string[] {
  const v = o[key];
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

// ---- errors -------------------------------------------------------------------------------

/** A visibility command's failure as orvanta sends it (and the page's own `desktop_only`). */
export interface VisibilityError {
  code: string;
  message: string;
  details?: unknown;
}

export function readVisibilityError(value: unknown): VisibilityError | null {
  if (!isObject(value)) return null;
  const code = text(value, 'code');
  if (code === undefined) return null;
  const out: VisibilityError = { code, message: text(value, 'message') ?? '' };
  if ('details' in value) out.details = value.details;
  return out;
}

/** An accepted change that no longer fits the site, as a refused apply lists it. */
export interface StaleChange {
  id?: string | undefined;
  file?: string | undefined;
  reason?: string | undefined;
  message?: string | undefined;
}

export function readStaleChanges(value: unknown): StaleChange[] {
  if (!Array.isArray(value)) return [];
  const out: StaleChange[] = [];
  for (const c of value) {
    if (isObject(c)) out.push({ id: text(c, 'id'), file: text(c, 'file'), reason: text(c, 'reason'), message: text(c, 'message') });
  }
  return out;
}

// ---- settings and the site folder ---------------------------------------------------------

export interface VisibilityConfig {
  projectId?: string | undefined;
  automationId?: string | undefined;
  siteFolder?: string | undefined;
  answersAutomationId?: string | undefined;
  /** Ids of the assistants chosen for AI-answers checks. */
  assistants: string[];
}

export function readVisibilityConfig(value: unknown): VisibilityConfig | null {
  if (!isObject(value)) return null;
  return {
    projectId: text(value, 'projectId'),
    automationId: text(value, 'automationId'),
    siteFolder: text(value, 'siteFolder'),
    answersAutomationId: text(value, 'answersAutomationId'),
    assistants: texts(value, 'assistants'),
  };
}

/** What an inspection of a site folder found. */
export interface FolderFacts {
  exists: boolean;
  git: boolean;
  branch?: string | undefined;
  head?: string | undefined;
  /** Why git couldn't read a folder that has a repository. */
  gitError?: string | undefined;
  /** The top of the larger repository the folder lies inside. */
  gitTop?: string | undefined;
}

export function readFolderFacts(value: unknown): FolderFacts | null {
  if (!isObject(value)) return null;
  return {
    exists: flag(value, 'exists') ?? false,
    git: flag(value, 'git') ?? false,
    branch: text(value, 'branch'),
    head: text(value, 'head'),
    gitError: text(value, 'gitError'),
    gitTop: text(value, 'gitTop'),
  };
}

// ---- the review state of a project's site changes -----------------------------------------

export const CHANGE_STATES = ['pending', 'accepted', 'declined', 'undone', 'superseded'] as const;
export type ChangeState = (typeof CHANGE_STATES)[number];

export const PROPOSAL_STATES = ['pending', 'superseded', 'decided'] as const;
export type ProposalState = (typeof PROPOSAL_STATES)[number];

export const IMPACTS = ['high', 'medium', 'low'] as const;
export type Impact = (typeof IMPACTS)[number];

/** Why a change doesn't fit the folder any more, or why it can't be undone. */
export interface ChangeNote {
  reason?: string | undefined;
  message?: string | undefined;
}

/** How an accepted change was carried out: committed on a new branch, or written into the folder. */
export interface ChangeApplied {
  kind?: 'commit' | 'write' | undefined;
  branch?: string | undefined;
  commit?: string | undefined;
  backup?: string | undefined;
  at?: number | undefined;
}

export interface ReviewChange {
  id?: string | undefined;
  /** The audit checks this change fixes: its `checkIds`, or its single `checkId`. */
  checkIds: string[];
  checkId?: string | undefined;
  title?: string | undefined;
  summary?: string | undefined;
  why?: string | undefined;
  what?: string | undefined;
  impact?: Impact | undefined;
  points?: number | undefined;
  op?: 'modify' | 'create' | undefined;
  file?: string | undefined;
  bytes?: number | undefined;
  sha256?: string | undefined;
  baseSha256?: string | undefined;
  state?: ChangeState | undefined;
  decidedAt?: number | undefined;
  applied?: ChangeApplied | undefined;
  undoneAt?: number | undefined;
  supersededBy?: string | undefined;
  supersededAt?: number | undefined;
  /** Pending changes: whether it still fits the site folder, and `misfit` when not. */
  fits?: boolean | undefined;
  misfit?: ChangeNote | undefined;
  /** Changes written into a plain folder: whether undo can still run, and `undo` when not. */
  undoable?: boolean | undefined;
  undo?: ChangeNote | undefined;
}

function readNote(value: unknown): ChangeNote | undefined {
  if (!isObject(value)) return undefined;
  return { reason: text(value, 'reason'), message: text(value, 'message') };
}

function readApplied(value: unknown): ChangeApplied | undefined {
  if (!isObject(value)) return undefined;
  return {
    kind: oneOf(value, 'kind', ['commit', 'write'] as const),
    branch: text(value, 'branch'),
    commit: text(value, 'commit'),
    backup: text(value, 'backup'),
    at: num(value, 'at'),
  };
}

export function readReviewChange(value: unknown): ReviewChange {
  const o = asObject(value);
  const checkId = text(o, 'checkId');
  // A list of check ids is the change's own, even when nothing in it is text.
  const listed = Array.isArray(o.checkIds) ? texts(o, 'checkIds') : checkId !== undefined ? [checkId] : [];
  return {
    id: text(o, 'id'),
    checkIds: listed,
    checkId,
    title: text(o, 'title'),
    summary: text(o, 'summary'),
    why: text(o, 'why'),
    what: text(o, 'what'),
    impact: oneOf(o, 'impact', IMPACTS),
    points: num(o, 'points'),
    op: oneOf(o, 'op', ['modify', 'create'] as const),
    file: text(o, 'file'),
    bytes: num(o, 'bytes'),
    sha256: text(o, 'sha256'),
    baseSha256: text(o, 'baseSha256'),
    state: oneOf(o, 'state', CHANGE_STATES),
    decidedAt: num(o, 'decidedAt'),
    applied: readApplied(o.applied),
    undoneAt: num(o, 'undoneAt'),
    supersededBy: text(o, 'supersededBy'),
    supersededAt: num(o, 'supersededAt'),
    fits: flag(o, 'fits'),
    misfit: readNote(o.misfit),
    undoable: flag(o, 'undoable'),
    undo: readNote(o.undo),
  };
}

/** One apply of a proposal's decisions. */
export interface ApplyRecord {
  at?: number | undefined;
  kind?: string | undefined;
  branch?: string | undefined;
  commit?: string | undefined;
  accepted: string[];
  declined: string[];
}

export interface ReviewProposal {
  /** The audit snapshot the proposal belongs to ('' when orvanta had none). */
  snapshotId: string;
  sessionId?: string | undefined;
  proposedAt?: number | undefined;
  siteFolder?: string | undefined;
  git: boolean;
  branch?: string | undefined;
  head?: string | undefined;
  state?: ProposalState | undefined;
  pending: number;
  digest?: string | undefined;
  sameFolder: boolean;
  applied: ApplyRecord[];
  changes: ReviewChange[];
}

export function readReviewProposal(value: unknown): ReviewProposal {
  const o = asObject(value);
  return {
    snapshotId: text(o, 'snapshotId') ?? '',
    sessionId: text(o, 'sessionId'),
    proposedAt: num(o, 'proposedAt'),
    siteFolder: text(o, 'siteFolder'),
    git: flag(o, 'git') ?? false,
    branch: text(o, 'branch'),
    head: text(o, 'head'),
    state: oneOf(o, 'state', PROPOSAL_STATES),
    pending: num(o, 'pending') ?? 0,
    digest: text(o, 'digest'),
    sameFolder: flag(o, 'sameFolder') ?? false,
    applied: objects(o, 'applied', (a) => ({
      at: num(a, 'at'),
      kind: text(a, 'kind'),
      branch: text(a, 'branch'),
      commit: text(a, 'commit'),
      accepted: texts(a, 'accepted'),
      declined: texts(a, 'declined'),
    })),
    changes: objects(o, 'changes', readReviewChange),
  };
}

export interface DeclinedItem {
  checkId?: string | undefined;
  file?: string | undefined;
  at?: number | undefined;
  snapshotId?: string | undefined;
  changeId?: string | undefined;
}

export interface ReviewState {
  projectId?: string | undefined;
  /** The project's Visibility settings; null when it has none. */
  config: VisibilityConfig | null;
  /** The configured site folder as inspected; null without one. */
  folder: FolderFacts | null;
  folderError: VisibilityError | null;
  /** Changes waiting for a decision, over all listed proposals. */
  pending: number;
  /** Newest first. */
  proposals: ReviewProposal[];
  declined: DeclinedItem[];
  /** Keys of dismissed suggestions. */
  dismissed: string[];
}

export function readReviewState(value: unknown): ReviewState {
  const o = asObject(value);
  return {
    projectId: text(o, 'projectId'),
    config: readVisibilityConfig(o.config),
    folder: readFolderFacts(o.folder),
    folderError: readVisibilityError(o.folderError),
    pending: num(o, 'pending') ?? 0,
    proposals: objects(o, 'proposals', readReviewProposal),
    declined: objects(o, 'declined', (d) => ({
      checkId: text(d, 'checkId'),
      file: text(d, 'file'),
      at: num(d, 'at'),
      snapshotId: text(d, 'snapshotId'),
      changeId: text(d, 'changeId'),
    })),
    dismissed: texts(o, 'dismissed'),
  };
}

// ---- saved snapshots ----------------------------------------------------------------------

export const SNAPSHOT_KINDS = ['site_audit', 'ai_answers'] as const;
export type SnapshotKind = (typeof SNAPSHOT_KINDS)[number];

export interface AuditCheck {
  /** Checklist id such as "seo.robots". */
  id?: string | undefined;
  result?: 'pass' | 'fail' | undefined;
  score?: 'seo' | 'aeo' | undefined;
  points?: number | undefined;
  detail?: string | undefined;
}

export const FINDING_KINDS = ['check', 'offsite', 'opinion'] as const;
export const FINDING_REASONS = ['no_safe_fix', 'needs_words', 'needs_choice'] as const;

export interface AuditFinding {
  key?: string | undefined;
  kind?: (typeof FINDING_KINDS)[number] | undefined;
  checkId?: string | undefined;
  impact?: Impact | undefined;
  title?: string | undefined;
  reason?: (typeof FINDING_REASONS)[number] | undefined;
  change?: string | undefined;
  detail?: { url?: string | undefined; seen?: string | undefined } | undefined;
}

/** What every saved audit carries, in its list entry and in the whole snapshot. */
interface AuditFacts {
  id?: string | undefined;
  auditedAt?: string | undefined;
  checklistVersion?: number | undefined;
  siteUrl?: string | undefined;
  pageSet?: string | undefined;
  seoScore?: number | undefined;
  aeoScore?: number | undefined;
  sessionId?: string | undefined;
}

export interface AuditSnapshot extends AuditFacts {
  checks: AuditCheck[];
  findings: AuditFinding[];
}

function readAuditFacts(o: JsonObject): AuditFacts {
  return {
    id: text(o, 'id'),
    auditedAt: text(o, 'auditedAt'),
    checklistVersion: num(o, 'checklistVersion'),
    siteUrl: text(o, 'siteUrl'),
    pageSet: text(o, 'pageSet'),
    seoScore: num(o, 'seoScore'),
    aeoScore: num(o, 'aeoScore'),
    sessionId: text(o, 'sessionId'),
  };
}

export function readAuditSnapshot(value: unknown): AuditSnapshot {
  const o = asObject(value);
  return {
    ...readAuditFacts(o),
    checks: objects(o, 'checks', (c) => ({
      id: text(c, 'id'),
      result: oneOf(c, 'result', ['pass', 'fail'] as const),
      score: oneOf(c, 'score', ['seo', 'aeo'] as const),
      points: num(c, 'points'),
      detail: text(c, 'detail'),
    })),
    findings: objects(o, 'findings', (f) => {
      const detail = isObject(f.detail) ? { url: text(f.detail, 'url'), seen: text(f.detail, 'seen') } : undefined;
      return {
        key: text(f, 'key'),
        kind: oneOf(f, 'kind', FINDING_KINDS),
        checkId: text(f, 'checkId'),
        impact: oneOf(f, 'impact', IMPACTS),
        title: text(f, 'title'),
        reason: oneOf(f, 'reason', FINDING_REASONS),
        change: text(f, 'change'),
        detail,
      };
    }),
  };
}

/** How one assistant was asked in a check, as the service summarises it. */
export interface AnswersSummaryAssistant {
  id?: string | undefined;
  /** "asked", "skipped" or "limited". */
  state?: string | undefined;
  mode?: string | undefined;
  /** False when web search wasn't used. */
  searched?: boolean | undefined;
  auth?: string | undefined;
  model?: string | undefined;
  answered?: number | undefined;
  mentioned?: number | undefined;
}

/** What a check is compared by and counted with. */
export interface AnswersSummary {
  questionSet?: string | undefined;
  assistantSet?: string | undefined;
  nameSet?: string | undefined;
  questions?: number | undefined;
  assistants: AnswersSummaryAssistant[];
}

function readAnswersSummary(value: unknown): AnswersSummary | undefined {
  if (!isObject(value)) return undefined;
  return {
    questionSet: text(value, 'questionSet'),
    assistantSet: text(value, 'assistantSet'),
    nameSet: text(value, 'nameSet'),
    questions: num(value, 'questions'),
    assistants: objects(value, 'assistants', (a) => ({
      id: text(a, 'id'),
      state: text(a, 'state'),
      mode: text(a, 'mode'),
      searched: flag(a, 'searched'),
      auth: text(a, 'auth'),
      model: text(a, 'model'),
      answered: num(a, 'answered'),
      mentioned: num(a, 'mentioned'),
    })),
  };
}

/** A saved snapshot as the list gives it: an audit's scores, or a check's summary. */
export interface SnapshotSummary extends AuditFacts {
  kind?: SnapshotKind | undefined;
  matchVersion?: number | undefined;
  summary?: AnswersSummary | undefined;
}

export function readSnapshotSummary(value: unknown): SnapshotSummary {
  const o = asObject(value);
  return {
    ...readAuditFacts(o),
    kind: oneOf(o, 'kind', SNAPSHOT_KINDS),
    matchVersion: num(o, 'matchVersion'),
    summary: readAnswersSummary(o.summary),
  };
}

/** The `items` of a snapshot list answer; entries without an id can't be opened and are left out. */
export function readSnapshotList(value: unknown): SnapshotSummary[] {
  return objects(asObject(value), 'items', readSnapshotSummary).filter((item) => item.id !== undefined && item.id !== '');
}

export interface AnswersAssistant {
  id?: string | undefined;
  name?: string | undefined;
  state?: string | undefined;
  reason?: string | undefined;
  /** Label of the key or sign-in used. */
  credential?: string | undefined;
  /** Questions asked (for a limited assistant: before it stopped answering). */
  asked?: number | undefined;
}

export interface AnswerSource {
  url?: string | undefined;
  own?: boolean | undefined;
}

export interface AnswerCell {
  questionId?: string | undefined;
  assistantId?: string | undefined;
  /** "answered", "error" or "skipped". */
  state?: string | undefined;
  mentioned?: boolean | undefined;
  position?: 'first' | 'list' | 'end' | 'none' | undefined;
  rank?: number | undefined;
  of?: number | undefined;
  /** Other product names the answer named. */
  others: string[];
  sources: AnswerSource[];
  answer?: string | undefined;
  clipped?: boolean | undefined;
  answerChars?: number | undefined;
  askedAt?: string | number | undefined;
  error?: { kind?: string | undefined } | undefined;
}

export interface AnswersNextStep {
  questionId?: string | undefined;
  short?: string | undefined;
  full?: string | undefined;
}

export interface AnswersBody {
  questions: Array<{ id?: string | undefined; text?: string | undefined }>;
  assistants: AnswersAssistant[];
  cells: AnswerCell[];
  names: string[];
  competitors: string[];
  site?: string | undefined;
  suggested: Array<{ name?: string | undefined; count?: number | undefined }>;
  nextSteps: AnswersNextStep[];
}

export interface AnswersCheck {
  id?: string | undefined;
  auditedAt?: string | undefined;
  sessionId?: string | undefined;
  matchVersion?: number | undefined;
  siteUrl?: string | undefined;
  answered?: number | undefined;
  mentioned?: number | undefined;
  summary?: AnswersSummary | undefined;
  answers: AnswersBody;
}

function readCell(c: JsonObject): AnswerCell {
  const askedAt = c.askedAt;
  return {
    questionId: text(c, 'questionId'),
    assistantId: text(c, 'assistantId'),
    state: text(c, 'state'),
    mentioned: flag(c, 'mentioned'),
    position: oneOf(c, 'position', ['first', 'list', 'end', 'none'] as const),
    rank: num(c, 'rank'),
    of: num(c, 'of'),
    others: texts(c, 'others'),
    sources: objects(c, 'sources', (s) => ({ url: text(s, 'url'), own: flag(s, 'own') })),
    answer: text(c, 'answer'),
    clipped: flag(c, 'clipped'),
    answerChars: num(c, 'answerChars'),
    askedAt: typeof askedAt === 'string' || (typeof askedAt === 'number' && Number.isFinite(askedAt)) ? askedAt : undefined,
    error: isObject(c.error) ? { kind: text(c.error, 'kind') } : undefined,
  };
}

function readAnswersBody(value: unknown): AnswersBody {
  const o = asObject(value);
  return {
    questions: objects(o, 'questions', (q) => ({ id: text(q, 'id'), text: text(q, 'text') })),
    assistants: objects(o, 'assistants', (a) => ({
      id: text(a, 'id'),
      name: text(a, 'name'),
      state: text(a, 'state'),
      reason: text(a, 'reason'),
      credential: text(a, 'credential'),
      asked: num(a, 'asked'),
    })),
    cells: objects(o, 'cells', readCell),
    names: texts(o, 'names'),
    competitors: texts(o, 'competitors'),
    site: text(o, 'site'),
    suggested: objects(o, 'suggested', (s) => ({ name: text(s, 'name'), count: num(s, 'count') })),
    nextSteps: objects(o, 'nextSteps', (s) => ({ questionId: text(s, 'questionId'), short: text(s, 'short'), full: text(s, 'full') })),
  };
}

export function readAnswersCheck(value: unknown): AnswersCheck {
  const o = asObject(value);
  return {
    id: text(o, 'id'),
    auditedAt: text(o, 'auditedAt'),
    sessionId: text(o, 'sessionId'),
    matchVersion: num(o, 'matchVersion'),
    siteUrl: text(o, 'siteUrl'),
    answered: num(o, 'answered'),
    mentioned: num(o, 'mentioned'),
    summary: readAnswersSummary(o.summary),
    answers: readAnswersBody(o.answers),
  };
}

export interface BuyerQuestion {
  id: string;
  text: string;
}

/** The account's saved AI-answers settings (version 0 before the first save). */
export interface AnswersSettings {
  version: number;
  questions: BuyerQuestion[];
  competitors: string[];
  names: string[];
  updatedAt?: string | undefined;
}

export function readAnswersSettings(value: unknown): AnswersSettings {
  const o = asObject(value);
  const questions: BuyerQuestion[] = [];
  for (const q of objects(o, 'questions', (q) => ({ id: text(q, 'id'), text: text(q, 'text') }))) {
    // A question without its id or text can't be shown, edited or saved back.
    if (q.id !== undefined && q.text !== undefined) questions.push({ id: q.id, text: q.text });
  }
  const version = num(o, 'version');
  return {
    version: version !== undefined && Number.isInteger(version) && version >= 0 ? version : 0,
    questions,
    competitors: texts(o, 'competitors'),
    names: texts(o, 'names'),
    updatedAt: text(o, 'updatedAt'),
  };
}

/** Saved settings out of an answer that may hold none (a refused save's body): undefined unless it has a numeric version. */
export function readSavedAnswersSettings(value: unknown): AnswersSettings | undefined {
  const version = isObject(value) ? value.version : undefined;
  return typeof version === 'number' && Number.isFinite(version) ? readAnswersSettings(value) : undefined;
}

// ---- live desktop facts -------------------------------------------------------------------

export const ASK_STATES = ['running', 'done', 'failed', 'interrupted'] as const;
export type AskState = (typeof ASK_STATES)[number];

/** The project's running (or just finished) ask. */
export interface AskingRecord {
  askId?: string | undefined;
  projectId?: string | undefined;
  sessionId?: string | undefined;
  startedAt?: number | undefined;
  state?: AskState | undefined;
  done?: number | undefined;
  total?: number | undefined;
  assistants: Array<{ id?: string | undefined; done?: number | undefined; total?: number | undefined }>;
}

export function readAskingRecord(value: unknown): AskingRecord | null {
  if (!isObject(value)) return null;
  return {
    askId: text(value, 'askId'),
    projectId: text(value, 'projectId'),
    sessionId: text(value, 'sessionId'),
    startedAt: num(value, 'startedAt'),
    state: oneOf(value, 'state', ASK_STATES),
    done: num(value, 'done'),
    total: num(value, 'total'),
    assistants: objects(value, 'assistants', (a) => ({ id: text(a, 'id'), done: num(a, 'done'), total: num(a, 'total') })),
  };
}

export interface SessionAskBound {
  sessionId?: string | undefined;
  used?: number | undefined;
  left?: number | undefined;
  nextAt?: number | undefined;
  nextAtIso?: string | undefined;
}

/** How much room the ask limits leave a project. */
export interface AskBounds {
  perDay?: number | undefined;
  windowMs?: number | undefined;
  used?: number | undefined;
  left?: number | undefined;
  /** When the next ask can start (milliseconds since 1970); undefined when none counts. */
  nextAt?: number | undefined;
  nextAtIso?: string | undefined;
  perSession?: number | undefined;
  sessionWindowMs?: number | undefined;
  sessions: SessionAskBound[];
  /** The ledger couldn't be read, so it counts as full for a day. */
  damaged: boolean;
  running: AskingRecord | null;
}

export function readAskBounds(value: unknown): AskBounds | null {
  if (!isObject(value)) return null;
  return {
    perDay: num(value, 'perDay'),
    windowMs: num(value, 'windowMs'),
    used: num(value, 'used'),
    left: num(value, 'left'),
    nextAt: num(value, 'nextAt'),
    nextAtIso: text(value, 'nextAtIso'),
    perSession: num(value, 'perSession'),
    sessionWindowMs: num(value, 'sessionWindowMs'),
    sessions: objects(value, 'sessions', (s) => ({
      sessionId: text(s, 'sessionId'),
      used: num(s, 'used'),
      left: num(s, 'left'),
      nextAt: num(s, 'nextAt'),
      nextAtIso: text(s, 'nextAtIso'),
    })),
    damaged: flag(value, 'damaged') ?? false,
    running: readAskingRecord(value.running),
  };
}

/** Whether an assistant can be asked on this computer, and through what. */
export interface VisibilityAssistant {
  id: string;
  name?: string | undefined;
  available: boolean;
  /** Label of the key or sign-in used; '' when none. */
  credential: string;
  auth?: string | undefined;
  /** "web" when asked with web search, else "knowledge". */
  mode?: string | undefined;
  reason?: string | undefined;
  providerId?: string | undefined;
  model?: string | undefined;
  defaultOn: boolean;
}

/** The list of `visibility_assistants`; entries without an id are left out. */
export function readAssistants(value: unknown): VisibilityAssistant[] {
  if (!Array.isArray(value)) return [];
  const out: VisibilityAssistant[] = [];
  for (const a of value) {
    if (!isObject(a)) continue;
    const id = text(a, 'id');
    if (id === undefined || id === '') continue;
    out.push({
      id,
      name: text(a, 'name'),
      available: flag(a, 'available') ?? false,
      credential: text(a, 'credential') ?? '',
      auth: text(a, 'auth'),
      mode: text(a, 'mode'),
      reason: text(a, 'reason'),
      providerId: text(a, 'providerId'),
      model: text(a, 'model'),
      defaultOn: flag(a, 'defaultOn') ?? false,
    });
  }
  return out;
}

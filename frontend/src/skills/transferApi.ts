// The commands of a proposal's review and of the configuration's export and import, with their
// replies read into the shapes the sheets use. Anything missing or of the wrong type reads as empty.
import { invoke } from '../lib/ipc';
import type { Scope } from './api';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const numOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const strOrNull = (v: unknown) => (typeof v === 'string' ? v : null);
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter(isObj) : []);
const names = (v: unknown): string[] => (Array.isArray(v) ? v.filter((n): n is string => typeof n === 'string') : []);

export interface FileRow {
  path: string;
  bytes: number;
  change: string;
}

export interface Refusal {
  path: string;
  kind: string;
  why: string;
}

const readFiles = (v: unknown): FileRow[] => list(v).map((f) => ({ path: str(f.path), bytes: num(f.bytes), change: str(f.change) }));
const readRefusals = (v: unknown): Refusal[] => list(v).map((r) => ({ path: str(r.path), kind: str(r.kind), why: str(r.why) }));

export interface ProposalReview {
  name: string;
  description: string;
  /** Set when the draft breaks the install rules. */
  refusals: Refusal[] | null;
  agentName: string;
  cli: boolean;
  sessionName: string;
  proposedAt: number | null;
  /** The conversation read outside content before drafting. */
  tainted: boolean;
  /** Where it read it: each source's detail. */
  taintDetails: string[];
  digest: string | null;
  change: string;
  replaces: string | null;
  shadowedBy: string | null;
  files: FileRow[];
  bytes: number;
  skillMd: string | null;
  oldSkillMd: string | null;
  state: string;
  installedAt: number | null;
  installedScope: string | null;
}

export function readReview(answer: unknown): ProposalReview {
  const a = isObj(answer) ? answer : {};
  const taint = isObj(a.taint) ? a.taint : null;
  return {
    name: str(a.name),
    description: str(a.description),
    refusals: Array.isArray(a.refusals) ? readRefusals(a.refusals) : null,
    agentName: str(a.agentName),
    cli: a.cli === true,
    sessionName: str(a.sessionName),
    proposedAt: numOrNull(a.proposedAt),
    tainted: taint !== null,
    taintDetails: taint === null ? [] : list(taint.sources).map((s) => str(s.detail)),
    digest: strOrNull(a.digest),
    change: str(a.change),
    replaces: strOrNull(a.replaces),
    shadowedBy: strOrNull(a.shadowedBy),
    files: readFiles(a.files),
    bytes: num(a.bytes),
    skillMd: strOrNull(a.skillMd),
    oldSkillMd: strOrNull(a.oldSkillMd),
    state: str(a.state),
    installedAt: numOrNull(a.installedAt),
    installedScope: strOrNull(a.installedScope),
  };
}

export interface ExportPreview {
  empty: boolean;
  skills: string[];
  off: string[];
  /** Characters of the instructions, or null without any. */
  instructions: number | null;
  files: number;
  bytes: number;
  leftOut: Array<{ name: string; why: string }>;
  shared: { files: number; bytes: number; unfit: string | null; leftOut: Refusal[] } | null;
}

export function readPreview(answer: unknown): ExportPreview {
  const a = isObj(answer) ? answer : {};
  const shared = isObj(a.shared) ? a.shared : null;
  return {
    empty: a.empty === true,
    skills: names(a.skills),
    off: names(a.off),
    instructions: numOrNull(a.instructions),
    files: num(a.files),
    bytes: num(a.bytes),
    leftOut: list(a.leftOut).map((l) => ({ name: str(l.name), why: str(l.why) })),
    shared: shared === null ? null : { files: num(shared.files), bytes: num(shared.bytes), unfit: strOrNull(shared.unfit), leftOut: readRefusals(shared.leftOut) },
  };
}

export interface Exported {
  path: string;
  bytes: number;
  sharedFiles: number;
}

export type Pick = { fileName: string; token: string; refusals: null } | { fileName: string; token: null; refusals: Refusal[] };

export function readPick(answer: unknown): Pick | null {
  if (!isObj(answer)) return null;
  const fileName = str(answer.fileName);
  if (typeof answer.token === 'string' && answer.token !== '') return { fileName, token: answer.token, refusals: null };
  return { fileName, token: null, refusals: readRefusals(answer.refusals) };
}

export interface ImportItem {
  kind: string;
  change: string;
  name: string;
  description: string;
  text: string;
  chars: number;
  oldChars: number;
  files: FileRow[];
  /** Shared files: how many there are (the skill's `files` rows are in `files`). */
  fileCount: number;
  bytes: number;
  differ: number;
  skillMd: string | null;
  oldSkillMd: string | null;
  adds: number;
  addNames: string[];
  replaces: string[];
  same: number;
  why: string;
  list: FileRow[];
}

function readItem(i: Obj): ImportItem {
  return {
    kind: str(i.kind),
    change: str(i.change),
    name: str(i.name),
    description: str(i.description),
    text: str(i.text),
    chars: num(i.chars),
    oldChars: num(i.oldChars),
    files: readFiles(i.files),
    fileCount: num(i.files),
    bytes: num(i.bytes),
    differ: num(i.differ),
    skillMd: strOrNull(i.skillMd),
    oldSkillMd: strOrNull(i.oldSkillMd),
    adds: num(i.adds),
    addNames: names(i.adds),
    replaces: names(i.replaces),
    same: num(i.same),
    why: str(i.why),
    list: readFiles(i.list),
  };
}

export interface ImportReview {
  kind: string | null;
  exportedAt: number | null;
  entries: number;
  bytes: number;
  items: ImportItem[];
}

export function readImportReview(answer: unknown): ImportReview {
  const a = isObj(answer) ? answer : {};
  return { kind: strOrNull(a.kind), exportedAt: numOrNull(a.exportedAt), entries: num(a.entries), bytes: num(a.bytes), items: list(a.items).map(readItem) };
}

export interface Imported {
  skills: string[];
  off: string[];
  instructions: boolean;
  shared: { added: number; replaced: number } | null;
}

export function readImported(answer: unknown): Imported {
  const a = isObj(answer) ? answer : {};
  const shared = isObj(a.shared) ? { added: num(a.shared.added), replaced: num(a.shared.replaced) } : null;
  return { skills: names(a.skills), off: names(a.off), instructions: a.instructions === true, shared };
}

export const transferApi = {
  review: async (userId: string, sessionId: string, viewId: string, scope: Scope) => readReview(await invoke('skill_proposal_review', { userId, sessionId, viewId, scope })),
  install: async (userId: string, sessionId: string, viewId: string, scope: Scope, digest: string) => {
    const a = await invoke<unknown>('skill_proposal_install', { userId, sessionId, viewId, scope, digest });
    const o = isObj(a) ? a : {};
    // A warning: the skill is installed, but the proposal couldn't be marked so.
    return { scope: str(o.scope), installedAt: numOrNull(o.installedAt), warning: strOrNull(o.warning) };
  },
  decline: async (userId: string, sessionId: string, viewId: string) => {
    const a = await invoke<unknown>('skill_proposal_decline', { userId, sessionId, viewId });
    return { declinedAt: isObj(a) ? numOrNull(a.declinedAt) : null };
  },
  exportPreview: async (projectId: string, scope: Scope) => readPreview(await invoke('skills_export_preview', { projectId, scope })),
  export: async (projectId: string, scope: Scope, fileName: string, includeShared: boolean): Promise<Exported | null> => {
    const a = await invoke<unknown>('skills_export', { projectId, scope, fileName, includeShared });
    return isObj(a) ? { path: str(a.path), bytes: num(a.bytes), sharedFiles: num(a.sharedFiles) } : null;
  },
  importPick: async () => readPick(await invoke('skills_import_pick')),
  importReview: async (token: string, projectId: string, scope: Scope) => readImportReview(await invoke('skills_import_review', { token, projectId, scope })),
  importApply: async (token: string, projectId: string, scope: Scope) => readImported(await invoke('skills_import_apply', { token, projectId, scope })),
};

// The skills commands as the page calls them, and the configuration reply read into the shapes
// the screens use. Anything missing or of the wrong type reads as empty.
import { invoke } from '../lib/ipc';

export const INSTRUCTIONS_CAP = 8000;
export const DESCRIPTION_MAX = 1000;
export const NAME_MAX = 64;
export const ORIGINS = ['project', 'personal', 'builtin'] as const;

export type Scope = 'personal' | 'project';

export interface SkillRow {
  name: string;
  origin: string;
  description: string;
  off: boolean;
  hidden: boolean;
  replaces: string | null;
  manual: boolean;
  argumentHint: string | null;
  dir: string;
}

export interface SkippedRow {
  name: string;
  origin: string;
  why: string;
  dir: string;
}

export interface Instructions {
  scope: string;
  text: string;
  chars: number;
  cap: number;
}

export interface Proposal {
  sessionId: string;
  viewId: string;
  name: string;
  agentName: string;
  cli: boolean;
  sessionName: string;
  proposedAt: number;
  taint: boolean;
  files: number;
  bytes: number;
  replaces: string | null;
}

export interface SharedTop {
  name: string;
  folder: boolean;
  files: number;
  bytes: number;
}

export interface SharedSummary {
  files: number;
  bytes: number;
  unreadable: boolean;
  truncated: boolean;
  leftOut: number;
  top: SharedTop[];
}

export interface SkillsConfig {
  skills: SkillRow[];
  skipped: SkippedRow[];
  off: string[];
  instructions: Instructions[];
  proposals: Proposal[];
  shared: SharedSummary | null;
  complete: boolean;
  configError: string | null;
}

export interface SkillDetail {
  name: string;
  origin: string;
  dir: string;
  skillMd: string;
  files: Array<{ path: string; bytes: number }>;
  bytes: number;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const strOrNull = (v: unknown) => (typeof v === 'string' ? v : null);
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter(isObj) : []);

function readProposal(p: Obj): Proposal {
  const files = p.files;
  return {
    sessionId: str(p.sessionId),
    viewId: str(p.viewId),
    name: str(p.name),
    agentName: str(p.agentName),
    cli: p.cli === true || (typeof p.cli === 'string' && p.cli !== ''),
    sessionName: str(p.sessionName),
    proposedAt: num(p.proposedAt),
    taint: p.taint === true,
    // The record lists its files; a count stands for them where a reply gives one.
    files: Array.isArray(files) ? files.length : num(files),
    bytes: num(p.bytes),
    replaces: strOrNull(p.replaces),
  };
}

function readShared(v: unknown): SharedSummary | null {
  if (!isObj(v)) return null;
  return {
    files: num(v.files),
    bytes: num(v.bytes),
    unreadable: v.unreadable === true,
    truncated: v.truncated === true,
    leftOut: num(v.leftOut),
    top: list(v.top).map((t) => ({ name: str(t.name), folder: t.folder === true, files: num(t.files), bytes: num(t.bytes) })),
  };
}

export function readConfig(answer: unknown): SkillsConfig {
  const a = isObj(answer) ? answer : {};
  return {
    skills: list(a.skills).map((s) => ({
      name: str(s.name),
      origin: str(s.origin),
      description: str(s.description),
      off: s.off === true,
      hidden: s.hidden === true,
      replaces: strOrNull(s.replaces),
      manual: s.manual === true,
      argumentHint: strOrNull(s.argumentHint),
      dir: str(s.dir),
    })),
    skipped: list(a.skipped).map((s) => ({ name: str(s.name), origin: str(s.origin), why: str(s.why), dir: str(s.dir) })),
    off: Array.isArray(a.off) ? a.off.filter((n): n is string => typeof n === 'string') : [],
    instructions: list(a.instructions).map((i) => ({ scope: str(i.scope), text: str(i.text), chars: num(i.chars), cap: num(i.cap) || INSTRUCTIONS_CAP })),
    proposals: list(a.proposals).map(readProposal),
    shared: readShared(a.shared),
    complete: a.complete !== false,
    configError: strOrNull(a.configError),
  };
}

export function readSkill(answer: unknown): SkillDetail {
  const a = isObj(answer) ? answer : {};
  return {
    name: str(a.name),
    origin: str(a.origin),
    dir: str(a.dir),
    skillMd: str(a.skillMd),
    files: list(a.files).map((f) => ({ path: str(f.path), bytes: num(f.bytes) })),
    bytes: num(a.bytes),
  };
}

export const skillsApi = {
  config: async (userId: string, projectId: string) => readConfig(await invoke('skills_config', { userId, projectId })),
  skill: async (projectId: string, origin: string, name: string) => readSkill(await invoke('skills_skill', { projectId, origin, name })),
  setOff: (projectId: string, name: string, off: boolean) => invoke<{ off: string[] }>('skills_set_off', { projectId, name, off }),
  create: (projectId: string, scope: Scope, name: string, description: string) =>
    invoke<{ file: string; dir: string }>('skills_create', { projectId, scope, name, description }),
  saveInstructions: (projectId: string, scope: Scope, text: string, base: string | null) =>
    invoke<{ text: string; chars: number }>('skills_instructions_save', { projectId, scope, text, base }),
  openFolder: (projectId: string, scope: string, name: string | null) => invoke<null>('skills_open_folder', { projectId, scope, name }),
};

/** The error's code, when the command gave one. */
export function errorCode(e: unknown): string | null {
  return isObj(e) && typeof e.code === 'string' ? e.code : null;
}

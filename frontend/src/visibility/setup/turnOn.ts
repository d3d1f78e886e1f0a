// Turning Visibility on is one transaction over four owners: the project's website and the
// AI-answers settings in the account, the automations on this computer, and the desktop's
// Visibility settings. The steps run in a fixed order and the first failure ends it; account
// changes made before stay, but every automation made on the way is deleted again, so that no
// automation runs without its settings. A delete that fails is reported, never passed over.
import type { AgentRef, Schedule } from '../../automations/model';
import type { NewAutomation } from '../../automations/store';
import type { SettingsBody } from '../editor/model';
import type { AnswersSettings, VisibilityConfig } from '../types';
import { ANSWERS_AUTOMATION_NAME, ANSWERS_SCHEDULE, AUDIT_AUTOMATION_NAME, AUDIT_SCHEDULE, SETUP_GRACE_MINUTES, answersPrompt, auditPrompt } from './prompts';

/** The project record, as far as the set-up reads and writes it. */
export interface SetupProject {
  id: string;
  name: string;
  description: string;
  audience: string;
  voice: string;
  website: string;
  version: number;
}

/** How a run asked for right after the set-up went. */
export type RunOutcome = { started: true; sessionId: string | null } | { started: false; why: string | null };

/** Everything the set-up changes, one call per step, so each step can fail on its own. */
export interface SetupAdapter {
  configGet(projectId: string): Promise<VisibilityConfig | null>;
  configSet(projectId: string, automationId: string | null, siteFolder: string | null): Promise<unknown>;
  answersSet(projectId: string, answersAutomationId: string | null, assistants: readonly string[]): Promise<unknown>;
  /** Whether the automation is among this account's automations. */
  automationExists(id: string): Promise<boolean>;
  /** PUT /projects/{id}; the answer is the saved record. */
  projectPut(project: SetupProject, website: string): Promise<SetupProject>;
  /** PUT of the AI-answers settings; the answer is the saved settings. */
  settingsPut(projectId: string, body: SettingsBody): Promise<AnswersSettings>;
  automationCreate(fields: NewAutomation): Promise<{ id: string }>;
  automationRemove(id: string): Promise<void>;
  /** Starts a run now; never rejects, a run that couldn't start says why. */
  automationRun(id: string): Promise<RunOutcome>;
}

export interface AuditPart {
  agent: AgentRef;
  siteFolder: string | null;
  runNow: boolean;
}

export interface AnswersPart {
  agent: AgentRef;
  body: SettingsBody;
  /** The assistants this computer asks. */
  assistants: readonly string[];
  runNow: boolean;
}

export type SetupStep = 'linked' | 'website' | 'settings' | 'audit' | 'answers' | 'config' | 'remove';

/** An automation that the rollback couldn't delete. */
export interface LeftBehind {
  id: string;
  name: string;
  error: unknown;
}

export type SetupResult =
  | { kind: 'linked'; automationId: string }
  | { kind: 'conflict'; step: 'website' | 'settings'; error: unknown }
  | { kind: 'failed'; step: SetupStep; error: unknown; leftBehind: LeftBehind[] }
  | {
      kind: 'done';
      auditId?: string;
      answersId?: string;
      project?: SetupProject;
      settings?: AnswersSettings;
      auditRun?: RunOutcome;
      answersRun?: RunOutcome;
    };

const statusOf = (e: unknown): number | undefined =>
  typeof e === 'object' && e !== null && typeof (e as { status?: unknown }).status === 'number' ? (e as { status: number }).status : undefined;

function automationFields(project: SetupProject, agent: AgentRef, which: 'audit' | 'answers'): NewAutomation {
  const audit = which === 'audit';
  const schedule: Schedule = audit ? AUDIT_SCHEDULE : ANSWERS_SCHEDULE;
  return {
    project: { ...project },
    name: audit ? AUDIT_AUTOMATION_NAME : ANSWERS_AUTOMATION_NAME,
    prompt: audit ? auditPrompt(project.id) : answersPrompt(project.id),
    agent: { ...agent },
    sessionMode: 'new',
    schedule: { ...schedule },
    graceMinutes: SETUP_GRACE_MINUTES,
  };
}

/** Deletes what the set-up made, newest first; the deletes that failed are returned. */
async function rollBack(adapter: SetupAdapter, made: ReadonlyArray<{ id: string; name: string }>): Promise<LeftBehind[]> {
  const left: LeftBehind[] = [];
  for (const automation of [...made].reverse()) {
    try {
      await adapter.automationRemove(automation.id);
    } catch (error) {
      left.push({ ...automation, error });
    }
  }
  return left;
}

async function runNow(adapter: SetupAdapter, id: string): Promise<RunOutcome> {
  try {
    return await adapter.automationRun(id);
  } catch {
    return { started: false, why: null };
  }
}

/** The automation of `id` when it exists, else null; a failed check rejects. */
async function linked(adapter: SetupAdapter, id: string | null): Promise<string | null> {
  if (id === null) return null;
  return (await adapter.automationExists(id)) ? id : null;
}

export interface VisibilityPlan {
  project: SetupProject;
  /** The website to save, only when the project has none. */
  website?: string | undefined;
  audit: AuditPart;
  answers?: AnswersPart | undefined;
}

/** Turns the weekly audit on, and the AI-answers check with it when asked. */
export async function turnOnVisibility(plan: VisibilityPlan, adapter: SetupAdapter): Promise<SetupResult> {
  const { project, audit, answers } = plan;
  const failed = (step: SetupStep, error: unknown, leftBehind: LeftBehind[] = []): SetupResult => ({ kind: 'failed', step, error, leftBehind });

  try {
    const config = await adapter.configGet(project.id);
    const auditLinked = await linked(adapter, config?.automationId ?? null);
    if (auditLinked !== null) return { kind: 'linked', automationId: auditLinked };
    if (answers !== undefined) {
      const answersLinked = await linked(adapter, config?.answersAutomationId ?? null);
      if (answersLinked !== null) return { kind: 'linked', automationId: answersLinked };
    }
  } catch (error) {
    return failed('linked', error);
  }

  let saved: SetupProject | undefined;
  if (plan.website !== undefined) {
    try {
      saved = await adapter.projectPut(project, plan.website);
    } catch (error) {
      return statusOf(error) === 409 ? { kind: 'conflict', step: 'website', error } : failed('website', error);
    }
  }
  const owner = saved ?? project;

  let settings: AnswersSettings | undefined;
  if (answers !== undefined) {
    try {
      settings = await adapter.settingsPut(project.id, answers.body);
    } catch (error) {
      return statusOf(error) === 409 ? { kind: 'conflict', step: 'settings', error } : failed('settings', error);
    }
  }

  const made: Array<{ id: string; name: string }> = [];
  let auditId: string;
  try {
    auditId = (await adapter.automationCreate(automationFields(owner, audit.agent, 'audit'))).id;
    made.push({ id: auditId, name: AUDIT_AUTOMATION_NAME });
  } catch (error) {
    return failed('audit', error);
  }

  let answersId: string | undefined;
  if (answers !== undefined) {
    try {
      answersId = (await adapter.automationCreate(automationFields(owner, answers.agent, 'answers'))).id;
      made.push({ id: answersId, name: ANSWERS_AUTOMATION_NAME });
    } catch (error) {
      return failed('answers', error, await rollBack(adapter, made));
    }
  }

  try {
    if (answers !== undefined) await adapter.answersSet(project.id, answersId ?? null, answers.assistants);
    try {
      await adapter.configSet(project.id, auditId, audit.siteFolder);
    } catch (error) {
      if (answers !== undefined) await adapter.answersSet(project.id, null, []).catch(() => undefined);
      throw error;
    }
  } catch (error) {
    return failed('config', error, await rollBack(adapter, made));
  }

  const result: SetupResult = { kind: 'done', auditId };
  if (answersId !== undefined) result.answersId = answersId;
  if (saved !== undefined) result.project = saved;
  if (settings !== undefined) result.settings = settings;
  if (audit.runNow) result.auditRun = await runNow(adapter, auditId);
  if (answers?.runNow === true && answersId !== undefined) result.answersRun = await runNow(adapter, answersId);
  return result;
}

export interface AnswersPlan {
  project: SetupProject;
  answers: AnswersPart;
}

/** Turns the weekly AI-answers check on by itself (the audit may be on already). */
export async function turnOnAnswers(plan: AnswersPlan, adapter: SetupAdapter): Promise<SetupResult> {
  const { project, answers } = plan;
  try {
    const config = await adapter.configGet(project.id);
    const found = await linked(adapter, config?.answersAutomationId ?? null);
    if (found !== null) return { kind: 'linked', automationId: found };
  } catch (error) {
    return { kind: 'failed', step: 'linked', error, leftBehind: [] };
  }

  let settings: AnswersSettings;
  try {
    settings = await adapter.settingsPut(project.id, answers.body);
  } catch (error) {
    return statusOf(error) === 409 ? { kind: 'conflict', step: 'settings', error } : { kind: 'failed', step: 'settings', error, leftBehind: [] };
  }

  let answersId: string;
  try {
    answersId = (await adapter.automationCreate(automationFields(project, answers.agent, 'answers'))).id;
  } catch (error) {
    return { kind: 'failed', step: 'answers', error, leftBehind: [] };
  }

  try {
    await adapter.answersSet(project.id, answersId, answers.assistants);
  } catch (error) {
    return { kind: 'failed', step: 'config', error, leftBehind: await rollBack(adapter, [{ id: answersId, name: ANSWERS_AUTOMATION_NAME }]) };
  }

  const result: SetupResult = { kind: 'done', answersId, settings };
  if (answers.runNow) result.answersRun = await runNow(adapter, answersId);
  return result;
}

export type TurnOffResult = { kind: 'done' } | { kind: 'failed'; step: 'remove' | 'config'; error: unknown };

/**
 * Turns the AI-answers check off: its automation goes, and the assistants chosen so far stay in
 * the settings for a later set-up.
 */
export async function turnOffAnswers(projectId: string, config: VisibilityConfig | null, adapter: SetupAdapter): Promise<TurnOffResult> {
  const id = config?.answersAutomationId ?? null;
  try {
    if ((await linked(adapter, id)) !== null) await adapter.automationRemove(id!);
  } catch (error) {
    return { kind: 'failed', step: 'remove', error };
  }
  try {
    await adapter.answersSet(projectId, null, config?.assistants ?? []);
  } catch (error) {
    return { kind: 'failed', step: 'config', error };
  }
  return { kind: 'done' };
}

/** Turns the weekly audit off: its automation goes, the site folder stays set. */
export async function turnOffAudit(projectId: string, config: VisibilityConfig | null, adapter: SetupAdapter): Promise<TurnOffResult> {
  const id = config?.automationId ?? null;
  try {
    if ((await linked(adapter, id)) !== null) await adapter.automationRemove(id!);
  } catch (error) {
    return { kind: 'failed', step: 'remove', error };
  }
  try {
    await adapter.configSet(projectId, null, config?.siteFolder ?? null);
  } catch (error) {
    return { kind: 'failed', step: 'config', error };
  }
  return { kind: 'done' };
}

// The set-up transaction against a real automation store (kept in memory) and scripted settings
// commands and account answers: the order of the steps, what each failure leaves, and the rollback.
import { describe, expect, it } from 'vitest';

import { ApiError } from '../../account/api';
import type { AutomationRun } from '../../automations/model';
import { AutomationsStore, type AutomationsBackend } from '../../automations/store';
import { errorText } from '../../lib/errorText';
import { setupAdapter } from './adapter';
import { leftBehindText } from './outcome';
import { answersPrompt, auditPrompt } from './prompts';
import type { VisibilityConfig } from '../types';
import { turnOffAnswers, turnOffAudit, turnOnAnswers, turnOnVisibility, type SetupProject, type VisibilityPlan } from './turnOn';

const AGENT = { kind: 'claude', name: 'Claude Code', mono: 'CC' };
const PROJECT: SetupProject = { id: 'p1', name: 'Field Notes', description: 'Notes', audience: 'Writers', voice: 'Warm', website: 'https://fieldnotes.app', version: 4 };
const BODY = { version: 0, questions: [{ id: 'qabcdefgh', text: 'What is the best notes app?' }], competitors: [], names: ['Field Notes'] };

type Step = 'configGet' | 'configSet' | 'answersSet' | 'projectPut' | 'settingsPut' | 'createAnswers' | 'createAudit';

function world({ fail = {}, config = null }: { fail?: Partial<Record<Step, unknown>>; config?: VisibilityConfig | null } = {}) {
  const calls: string[] = [];
  const saved = new Map<string, unknown>();
  let writesFail = false;
  const backend: AutomationsBackend = {
    read: async (userId) => saved.get(userId),
    write: async (userId, value) => {
      if (writesFail) throw new Error('The disk is full.');
      saved.set(userId, value);
    },
    keepAside: async () => undefined,
  };
  const store = new AutomationsStore(() => backend);
  const state = { config: config as VisibilityConfig | null };
  const refuse = (step: Step) => {
    if (step in fail) throw fail[step];
  };
  const runs: string[] = [];
  const adapter = setupAdapter({
    userId: 'u1',
    store,
    request: async <T,>(path: string, options?: { method?: string; body?: unknown }) => {
      const body = JSON.parse(String(options?.body)) as Record<string, unknown>;
      if (path === '/projects/p1') {
        calls.push(`projectPut ${String(body.website)} v${String(body.version)}`);
        refuse('projectPut');
        return { ...PROJECT, ...body, version: 5 } as T;
      }
      calls.push('settingsPut');
      refuse('settingsPut');
      return { ...body, version: 1, updatedAt: '2026-12-16T10:00:00Z' } as T;
    },
    runNow: async (_userId, id) => {
      runs.push(id);
      const name = [...store.state('u1').file.automations].find((a) => a.id === id)?.name;
      if (fail[`run ${name}` as Step] !== undefined) return { outcome: 'failed', sessionId: null, reason: { code: 'agent_missing' }, agent: AGENT } as AutomationRun;
      return { outcome: 'running', sessionId: `s-${name}`, reason: null, agent: AGENT } as AutomationRun;
    },
    commands: {
      async configGet() {
        calls.push('configGet');
        refuse('configGet');
        return state.config;
      },
      async configSet(_p: string, automationId: string | null, siteFolder: string | null) {
        calls.push(`configSet ${automationId === null ? 'none' : nameOf(automationId)} ${String(siteFolder)}`);
        refuse('configSet');
        state.config = { assistants: [], ...state.config, automationId: automationId ?? undefined, siteFolder: siteFolder ?? undefined };
        return state.config;
      },
      async answersSet(_p: string, answersAutomationId: string | null, assistants: string[]) {
        calls.push(`answersSet ${answersAutomationId === null ? 'none' : nameOf(answersAutomationId)} [${assistants.join(',')}]`);
        if (answersAutomationId !== null) refuse('answersSet');
        state.config = { ...state.config, answersAutomationId: answersAutomationId ?? undefined, assistants: [...assistants] };
        return state.config;
      },
    },
  });
  const automations = () => store.state('u1').file.automations;
  const nameOf = (id: string) => automations().find((a) => a.id === id)?.name ?? id;
  // The store's creates are refused by name through the backend's write.
  const create = adapter.automationCreate;
  adapter.automationCreate = async (fields) => {
    refuse(fields.name === 'Visibility audit' ? 'createAudit' : 'createAnswers');
    const made = await create(fields);
    calls.push(`create ${fields.name}`);
    return made;
  };
  const remove = adapter.automationRemove;
  adapter.automationRemove = async (id) => {
    calls.push(`remove ${nameOf(id)}`);
    await remove(id);
  };
  return { adapter, calls, automations, state, runs, store, failWrites: () => (writesFail = true) };
}

const plan = (patch: Partial<VisibilityPlan> = {}, runNow = false): VisibilityPlan => ({
  project: PROJECT,
  audit: { agent: AGENT, siteFolder: '/home/ada/site', runNow },
  answers: { agent: AGENT, body: BODY, assistants: ['chatgpt', 'claude'], runNow },
  ...patch,
});

describe('turning Visibility on', () => {
  it('runs the steps in order and makes both weekly automations with their prompts', async () => {
    const w = world();
    const result = await turnOnVisibility(plan(), w.adapter);
    expect(result.kind).toBe('done');
    expect(w.calls).toEqual([
      'configGet',
      'settingsPut',
      'create Visibility audit',
      'create Visibility AI answers',
      'answersSet Visibility AI answers [chatgpt,claude]',
      'configSet Visibility audit /home/ada/site',
    ]);
    const [audit, answers] = w.automations();
    expect(audit).toMatchObject({
      name: 'Visibility audit',
      projectId: 'p1',
      agent: AGENT,
      sessionMode: 'new',
      schedule: { kind: 'weekly', day: 1, hour: 9, minute: 0 },
      graceMinutes: 720,
      prompt: auditPrompt('p1'),
    });
    expect(answers).toMatchObject({ name: 'Visibility AI answers', schedule: { kind: 'weekly', day: 1, hour: 9, minute: 30 }, graceMinutes: 720, prompt: answersPrompt('p1') });
    expect(w.state.config).toMatchObject({ automationId: audit!.id, answersAutomationId: answers!.id, assistants: ['chatgpt', 'claude'], siteFolder: '/home/ada/site' });
  });

  it('asks the agents word for word', () => {
    expect(auditPrompt('p_1').split('\n')).toEqual([
      "Run the orvanta site audit of this project's website with the bundled skill site-audit (project p_1).",
      'Start with `orvanta visibility context --json`: it names the website to audit, the site folder, if there is one, and the fixes the person declined.',
      'Save the scores, the check results and the findings with `orvanta visibility save`.',
      'For what you can fix safely, write proposed changes into this session’s folder with `orvanta visibility propose`. Skip fixes the person declined. Never edit the site folder, and never deploy.',
      'Write every finding in plain words: what it is, why it matters, what would change.',
    ]);
    expect(answersPrompt('p_1').split('\n')[0]).toBe('Run the orvanta AI answers check of this project with the bundled skill ai-answers (project p_1).');
    expect(answersPrompt('p_1').split('\n')).toHaveLength(5);
  });

  it('stops at an audit that another window set up already, and creates nothing', async () => {
    const w = world();
    const other = await w.adapter.automationCreate({ project: { ...PROJECT }, name: 'Visibility audit', prompt: 'x', agent: AGENT, sessionMode: 'new', schedule: { kind: 'weekly', day: 1, hour: 9, minute: 0 }, graceMinutes: 720 });
    w.state.config = { automationId: other.id, assistants: [] };
    w.calls.length = 0;
    expect(await turnOnVisibility(plan(), w.adapter)).toEqual({ kind: 'linked', automationId: other.id });
    expect(w.calls).toEqual(['configGet']);
    expect(w.automations()).toHaveLength(1);
  });

  it('sets up again when the settings name an automation that was deleted', async () => {
    const w = world({ config: { automationId: 'gone-1', answersAutomationId: 'gone-2', assistants: [] } });
    expect((await turnOnVisibility(plan(), w.adapter)).kind).toBe('done');
    expect(w.automations()).toHaveLength(2);
  });

  it('saves a missing website first, with the project version, and keeps the answer', async () => {
    const w = world();
    const result = await turnOnVisibility(plan({ project: { ...PROJECT, website: '' }, website: 'https://fieldnotes.app', answers: undefined }), w.adapter);
    expect(w.calls.slice(0, 2)).toEqual(['configGet', 'projectPut https://fieldnotes.app v4']);
    expect(result).toMatchObject({ kind: 'done', project: { website: 'https://fieldnotes.app', version: 5 } });
    expect(w.automations()[0]!.project).toMatchObject({ website: 'https://fieldnotes.app' });
  });

  it.each([
    ['the website save answers 409', { projectPut: new ApiError(409, { error: 'version_conflict' }) }, { kind: 'conflict', step: 'website' }],
    ['the website save fails', { projectPut: new ApiError(500, {}) }, { kind: 'failed', step: 'website' }],
    ['the questions save answers 409', { settingsPut: new ApiError(409, { details: { latest: {} } }) }, { kind: 'conflict', step: 'settings' }],
    ['the questions save fails', { settingsPut: new ApiError(503, {}) }, { kind: 'failed', step: 'settings' }],
    ['the settings can’t be read', { configGet: { code: 'io', message: 'Couldn’t read' } }, { kind: 'failed', step: 'linked' }],
  ])('ends before any automation when %s', async (_name, fail, expected) => {
    const w = world({ fail });
    const result = await turnOnVisibility(plan({ project: { ...PROJECT, website: '' }, website: 'https://fieldnotes.app' }), w.adapter);
    expect(result).toMatchObject(expected);
    expect(w.automations()).toEqual([]);
    expect(w.calls.some((c) => c.startsWith('configSet') || c.startsWith('answersSet'))).toBe(false);
  });

  const CREATES = ['create Visibility audit', 'create Visibility AI answers'];
  const REMOVES = ['remove Visibility AI answers', 'remove Visibility audit'];
  it.each([
    ['the audit automation can’t be made', { createAudit: new Error('no') }, 'audit', []],
    ['the answers automation can’t be made', { createAnswers: new Error('no') }, 'answers', ['create Visibility audit', 'remove Visibility audit']],
    ['the assistants can’t be set', { answersSet: { code: 'io', message: 'x' } }, 'config', [...CREATES, 'answersSet Visibility AI answers [chatgpt,claude]', ...REMOVES]],
    [
      'the settings can’t be written',
      { configSet: { code: 'invalid', message: 'That folder holds orvanta’s own data.' } },
      'config',
      [...CREATES, 'answersSet Visibility AI answers [chatgpt,claude]', 'configSet Visibility audit /home/ada/site', 'answersSet none []', ...REMOVES],
    ],
  ])('leaves no automation behind when %s', async (_name, fail, step, after) => {
    const w = world({ fail });
    const result = await turnOnVisibility(plan(), w.adapter);
    expect(result).toMatchObject({ kind: 'failed', step, leftBehind: [] });
    expect(w.automations()).toEqual([]);
    expect(w.calls.slice(w.calls.indexOf('settingsPut') + 1)).toEqual(after);
  });

  it('clears the assistants only when it had set them', async () => {
    const w = world({ fail: { configSet: { code: 'folder_missing', message: 'That folder isn’t there.' } } });
    await turnOnVisibility(plan({ answers: undefined }), w.adapter);
    expect(w.calls.filter((c) => c.startsWith('answersSet'))).toEqual([]);
    expect(w.state.config).toBeNull();
  });

  it('says which automation it couldn’t delete', async () => {
    const w = world({ fail: { configSet: { code: 'io', message: 'x' } } });
    const answersSet = w.adapter.answersSet;
    w.adapter.answersSet = async (...args) => {
      const done = await answersSet(...args);
      w.failWrites();
      return done;
    };
    const result = await turnOnVisibility(plan(), w.adapter);
    if (result.kind !== 'failed') throw new Error('expected a failure');
    expect(result.leftBehind.map((l) => l.name)).toEqual(['Visibility AI answers', 'Visibility audit']);
    expect(leftBehindText(result.leftBehind, errorText)).toContain('The “Visibility audit” automation made on the way couldn’t be deleted: The disk is full.');
  });

  it('keeps the set-up when a first run doesn’t start, and says why', async () => {
    const w = world({ fail: { ['run Visibility audit' as 'configGet']: true } });
    const result = await turnOnVisibility(plan({}, true), w.adapter);
    expect(result).toMatchObject({
      kind: 'done',
      auditRun: { started: false, why: 'Claude Code isn’t on this computer' },
      answersRun: { started: true, sessionId: 's-Visibility AI answers' },
    });
    expect(w.automations()).toHaveLength(2);
  });
});

describe('turning AI answers on and off', () => {
  const answersPlan = (runNow = false) => ({ project: PROJECT, answers: { agent: AGENT, body: BODY, assistants: ['gemini'], runNow } });

  it('saves the questions, makes the automation, sets it with the assistants and runs it', async () => {
    const w = world({ config: { automationId: 'a1', siteFolder: '/s', assistants: [] } });
    const result = await turnOnAnswers(answersPlan(true), w.adapter);
    expect(w.calls).toEqual(['configGet', 'settingsPut', 'create Visibility AI answers', 'answersSet Visibility AI answers [gemini]']);
    expect(result).toMatchObject({ kind: 'done', settings: { version: 1 }, answersRun: { started: true } });
  });

  it('takes the automation back when the assistants can’t be set', async () => {
    const w = world({ fail: { answersSet: { code: 'io', message: 'x' } } });
    expect(await turnOnAnswers(answersPlan(), w.adapter)).toMatchObject({ kind: 'failed', step: 'config', leftBehind: [] });
    expect(w.automations()).toEqual([]);
  });

  it('stops at a conflict of the questions before making anything', async () => {
    const w = world({ fail: { settingsPut: new ApiError(409, {}) } });
    expect(await turnOnAnswers(answersPlan(), w.adapter)).toMatchObject({ kind: 'conflict', step: 'settings' });
    expect(w.automations()).toEqual([]);
  });

  it('turns off by deleting the automation and keeping the assistants chosen', async () => {
    const w = world();
    const made = await turnOnAnswers(answersPlan(), w.adapter);
    if (made.kind !== 'done') throw new Error('expected a set-up');
    w.calls.length = 0;
    expect(await turnOffAnswers('p1', w.state.config, w.adapter)).toEqual({ kind: 'done' });
    expect(w.calls).toEqual(['remove Visibility AI answers', 'answersSet none [gemini]']);
    expect(w.automations()).toEqual([]);
  });

  it('turns nothing off when the automation can’t be deleted', async () => {
    const w = world();
    await turnOnAnswers(answersPlan(), w.adapter);
    w.failWrites();
    w.calls.length = 0;
    expect(await turnOffAnswers('p1', w.state.config, w.adapter)).toMatchObject({ kind: 'failed', step: 'remove' });
    expect(w.calls).toEqual(['remove Visibility AI answers']);
  });

  it('turns the audit off and keeps the site folder', async () => {
    const w = world();
    await turnOnVisibility(plan({ answers: undefined }), w.adapter);
    w.calls.length = 0;
    expect(await turnOffAudit('p1', w.state.config, w.adapter)).toEqual({ kind: 'done' });
    expect(w.calls).toEqual(['remove Visibility audit', 'configSet none /home/ada/site']);
  });
});

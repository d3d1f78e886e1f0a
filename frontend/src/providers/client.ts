// The page's side of the AI providers: the command wrappers, the one shared copy of the provider
// list, the agent's choices that go with it, plan sign-in events and opening the providers tab.
import { useEffect } from 'react';

import { requestAccountTab } from '../account/settings/accountTab';
import { errorText } from '../lib/errorText';
import { ExternalStore, useExternalStore } from '../lib/externalStore';
import { invoke, isDesktop, listen } from '../lib/ipc';
import { useRequest } from '../lib/useRequest';

export type RoleName = 'agent' | 'image' | 'media';

export interface Failure {
  kind: string;
  message: string;
  status?: number;
  resetAt?: number;
  at: number;
}

export interface CatalogRow {
  id: string;
  name: string;
  mono: string;
  group: 'popular' | 'media' | 'local' | 'more';
  proto: string;
  base: string;
  how: string;
  keyHint: string;
  keyUrl: string;
  needsKey: boolean;
  plan: boolean;
  can: string[];
  later: string[];
  image: string | null;
  imageModels: string[];
}

export interface SignInRow {
  id: string;
  name: string;
  mono: string;
  unofficial: boolean;
  host: string;
}

export interface ProviderRecord {
  id: string;
  kind: string;
  name: string;
  baseUrl: string | null;
  apiStyle: string | null;
  models: string[];
  imageModels: string[];
  last4: string | null;
  addedAt: number;
  keyAt?: number;
  testedAt: number | null;
  status: 'untested' | 'ok' | 'bad';
  lastError: Failure | null;
  auth?: string;
  can: string[];
  usedFor: string[];
  connectsTo: string;
}

export interface RoleEntry {
  provider: string;
  model: string | null;
  shape: string | null;
}

export interface ProviderList {
  catalog: CatalogRow[];
  signIns: SignInRow[];
  providers: ProviderRecord[];
  roles: Partial<Record<string, RoleEntry>>;
  store: string;
}

export interface TestAnswer {
  draft: string;
  ok: boolean;
  models?: string[];
  imageModels?: string[];
  failure?: Failure;
  last4: string | null;
}

export interface CheckAnswer {
  ok: boolean;
  failure?: Failure | null;
  list: ProviderList;
}

export interface RemoveAnswer {
  cleared: string[];
  list: ProviderList;
  cancelled?: number;
}

export interface CodexStatus {
  found: boolean;
  path: string | null;
  version: string | null;
  signedIn: boolean;
  account: string | null;
  plan: string | null;
  limits: { usedPercent: number; windowMins: number | null; resetsAt: number | null } | null;
  error: string | null;
}

export interface AgentChoices {
  choices: Array<{ id: string; recordId: string; provider: string; label: string; auth: string; unofficial: boolean; defaultModel: string | null; models: unknown[] }>;
  signIns: SignInRow[];
}

/** What a plan sign-in reports on `provider://signin`. */
export interface SignInEvent {
  flow?: string;
  provider?: string;
  kind?: string;
  url?: string;
  code?: string;
  instructions?: string;
  id?: string;
  message?: string;
  placeholder?: string;
  secret?: boolean;
}

// ---- command wrappers

export const providersApi = {
  list: () => invoke<ProviderList>('providers_list'),
  test: (kind: string, key: string | null, baseUrl?: string | null, apiStyle?: string | null) =>
    invoke<TestAnswer>('providers_test', { kind, key, baseUrl: baseUrl ?? null, apiStyle: apiStyle ?? null }),
  discardDraft: (draft: string) => invoke<null>('providers_discard_draft', { draft }),
  add: (draft: string, name: string | null, roles: string[], models?: string[] | null) =>
    invoke<ProviderList>('providers_add', { draft, name, roles, models: models ?? null }),
  retest: (id: string) => invoke<CheckAnswer>('providers_retest', { id }),
  replace: (id: string, key: string) => invoke<CheckAnswer>('providers_replace', { id, key }),
  remove: (id: string) => invoke<RemoveAnswer>('providers_remove', { id }),
  setRole: (role: string, provider: string | null, model?: string | null, shape?: string | null) =>
    invoke<ProviderList>('providers_set_role', { role, provider, model: model ?? null, shape: shape ?? null }),
  codexStatus: () => invoke<CodexStatus>('providers_codex_status'),
  addCodex: (roles: string[]) => invoke<ProviderList>('providers_add_codex', { roles }),
  detect: () => invoke<{ found: string[] }>('providers_detect'),
  openTerminal: () => invoke<null>('providers_open_terminal'),
  agentChoices: () => invoke<AgentChoices>('providers_agent_choices'),
  signInStart: (provider: string) => invoke<{ flow: string }>('providers_signin_start', { provider }),
  signInInput: (flow: string, prompt: string, value: string) => invoke<null>('providers_signin_input', { flow, prompt, value }),
  signInCancel: (flow: string) => invoke<null>('providers_signin_cancel', { flow }),
  signOut: (id: string) => invoke<RemoveAnswer>('providers_signout', { id }),
};

/** What a failed provider call says to the person. */
export const providerErrorText = errorText;

// ---- the shared list

interface ListState {
  list: ProviderList | null;
  error: string;
}

const listStore = new ExternalStore<ListState>({ list: null, error: '' });

export const providerStore = {
  get: listStore.get,
  subscribe: listStore.subscribe,
  /** Puts a list answered by any provider command in place. */
  set(list: ProviderList) {
    listStore.set({ list, error: '' });
  },
  /** Reads the list again; a failure keeps the old list and says why. */
  async refresh(): Promise<void> {
    try {
      const list = await providersApi.list();
      listStore.set({ list, error: '' });
    } catch (e) {
      listStore.set({ list: listStore.get().list, error: providerErrorText(e) });
    }
  },
};

export function useProviderList(): ListState {
  return useExternalStore(listStore);
}

// ---- the agent's choices, once per list value

const NO_CHOICES: AgentChoices = { choices: [], signIns: [] };
let choicesFor: { list: ProviderList; answer: Promise<AgentChoices> } | null = null;

/** The agent's choices for this list value; fetched once and shared until the list changes. */
export function agentChoicesFor(list: ProviderList): Promise<AgentChoices> {
  if (!isDesktop()) return Promise.resolve(NO_CHOICES);
  if (choicesFor?.list === list) return choicesFor.answer;
  const entry = {
    list,
    answer: providersApi.agentChoices().then(
      (answer) => ({ choices: Array.isArray(answer?.choices) ? answer.choices : [], signIns: Array.isArray(answer?.signIns) ? answer.signIns : [] }),
      () => {
        // A failure isn't kept: the next use asks again.
        if (choicesFor === entry) choicesFor = null;
        return NO_CHOICES;
      },
    ),
  };
  choicesFor = entry;
  return entry.answer;
}

// Each list value gets a key of its own, so a new list asks for its choices afresh.
const listKeys = new WeakMap<ProviderList, string>();
let listsSeen = 0;
function listKey(list: ProviderList): string {
  let key = listKeys.get(list);
  if (key === undefined) {
    key = `list-${++listsSeen}`;
    listKeys.set(list, key);
  }
  return key;
}

export function useAgentChoices(): AgentChoices {
  const { list } = useProviderList();
  const desktop = isDesktop();
  useEffect(() => {
    if (desktop && list === null) void providerStore.refresh();
  }, [desktop, list]);
  const { data } = useRequest(desktop && list !== null ? listKey(list) : null, () => agentChoicesFor(list!));
  return list !== null && data !== undefined ? data : NO_CHOICES;
}

// ---- plan sign-in events

/** Hands every `provider://signin` payload to `onEvent`; resolves once the subscription is active. */
export async function subscribeSignIn(onEvent: (event: SignInEvent) => void): Promise<() => void> {
  const unlisten = await listen<SignInEvent>('provider://signin', (e) => {
    if (typeof e.payload === 'object' && e.payload !== null) onEvent(e.payload);
  });
  return () => void unlisten();
}

// ---- opening the tab from elsewhere

export function openProvidersSettings(): void {
  requestAccountTab('providers');
}

/** For tests: a page with no list and no choices yet. */
export function resetProvidersForTests(): void {
  listStore.set({ list: null, error: '' });
  listStore.clearListeners();
  choicesFor = null;
}

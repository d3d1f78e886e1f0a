// The visibility screens' one way to orvanta: its commands, its events and the replies to its
// account requests. Only here is it known whether the page runs with the desktop behind it; in a
// plain browser every command refuses with `desktop_only` and no event ever arrives, so the
// screens can still read the account's data and explain why the rest needs the app.
import { t } from '@lingui/core/macro';

import { invoke, isDesktop, listen, type UnlistenFn } from '../lib/ipc';
import { isObject, readAskingRecord, readStaleChanges, type AskingRecord, type StaleChange, type VisibilityError } from './types';

/** The code of a page-side refusal: the command needs the desktop app. */
export const DESKTOP_ONLY = 'desktop_only';

function desktopOnlyError(): VisibilityError {
  return { code: DESKTOP_ONLY, message: t`Only the desktop app can do this.` };
}

/**
 * Runs a command of the desktop app; in a plain browser rejects at once with `desktop_only`.
 * Resolves with the command's JSON result; rejects with its error value ({code, message,
 * details}) or with an Error when orvanta couldn't be reached.
 */
export function desktopOnlyInvoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!isDesktop()) return Promise.reject(desktopOnlyError());
  return invoke(command, args);
}

/** A decision on one change of a proposal. */
export interface ChangeDecision {
  changeId: string;
  decision: 'accept' | 'decline';
  /** The content's SHA-256 as the person saw it. */
  sha256?: string;
}

/** Brand facts that a draft of buyer questions starts from. */
export interface DraftBrand {
  name?: string;
  website?: string;
  audience?: string;
  description?: string;
  voice?: string;
}

/**
 * The visibility commands. Each resolves with the command's JSON result as orvanta sent it (read
 * it with the readers of types.ts) or rejects as `desktopOnlyInvoke` does.
 */
export const visibilityCommands = {
  configGet: (projectId: string) => desktopOnlyInvoke('visibility_config_get', { projectId }),
  configSet: (projectId: string, automationId: string | null, siteFolder: string | null) =>
    desktopOnlyInvoke('visibility_config_set', { projectId, automationId, siteFolder }),
  folderInspect: (path: string) => desktopOnlyInvoke('visibility_folder_inspect', { path }),
  state: (projectId: string) => desktopOnlyInvoke('visibility_state', { projectId }),
  change: (projectId: string, snapshotId: string, changeId: string) =>
    desktopOnlyInvoke('visibility_change', { projectId, snapshotId, changeId }),
  apply: (projectId: string, snapshotId: string, decisions: ChangeDecision[], digest: string) =>
    desktopOnlyInvoke('visibility_apply', { projectId, snapshotId, decisions, digest }),
  undo: (projectId: string, snapshotId: string, changeId: string) =>
    desktopOnlyInvoke('visibility_undo', { projectId, snapshotId, changeId }),
  dismiss: (projectId: string, key: string) => desktopOnlyInvoke('visibility_dismiss', { projectId, key }),
  pruneDeclined: (projectId: string, passing: string[]) =>
    desktopOnlyInvoke('visibility_prune_declined', { projectId, passing }),
  assistants: () => desktopOnlyInvoke('visibility_assistants'),
  draft: (projectId: string, brand: DraftBrand, assistantId: string) =>
    desktopOnlyInvoke('visibility_draft', { projectId, brand, assistantId }),
  answersSet: (projectId: string, answersAutomationId: string | null, assistants: string[]) =>
    desktopOnlyInvoke('visibility_answers_set', { projectId, answersAutomationId, assistants }),
  asking: (projectId: string) => desktopOnlyInvoke('visibility_asking', { projectId }),
  askBounds: (projectId: string) => desktopOnlyInvoke('visibility_ask_bounds', { projectId }),
};

/** The error's `code` when it has a text one. */
export function visibilityErrorCode(error: unknown): string | undefined {
  return isObject(error) && typeof error.code === 'string' ? error.code : undefined;
}

/** The changes that no longer fit, listed by a `stale` refusal; empty for any other error. */
export function staleChanges(error: unknown): StaleChange[] {
  if (visibilityErrorCode(error) !== 'stale' || !isObject(error) || !isObject(error.details)) return [];
  return readStaleChanges(error.details.changes);
}

// Subscribes `take` to an event for as long as the answered function isn't called. Subscribing
// takes a round trip; an unsubscribe that comes first ends the subscription as soon as it's made.
function subscribe(event: string, take: (payload: unknown) => void): () => void {
  if (!isDesktop()) return () => undefined;
  let stop: UnlistenFn | null = null;
  let ended = false;
  listen(event, (e) => {
    if (!ended) take(e.payload);
  }).then(
    (unlisten) => {
      if (ended) void unlisten();
      else stop = unlisten;
    },
    () => undefined,
  );
  return () => {
    if (ended) return;
    ended = true;
    void stop?.();
  };
}

/** Every progress report of an ask of any project. */
export function onVisibilityAsking(handler: (record: AskingRecord) => void): () => void {
  return subscribe('visibility://asking', (payload) => {
    const record = readAskingRecord(payload);
    if (record !== null) handler(record);
  });
}

/** The id of every project whose desktop visibility state changed. */
export function onVisibilityChanged(handler: (projectId: string) => void): () => void {
  return subscribe('visibility://changed', (payload) => {
    if (isObject(payload) && typeof payload.projectId === 'string') handler(payload.projectId);
  });
}

/** Every account request orvanta makes on an agent's behalf, unchecked (accountRelay.ts checks and answers them). */
export function onVisibilityAccount(handler: (request: unknown) => void): () => void {
  return subscribe('visibility://account', handler);
}

/** The answer to one of orvanta's account requests, matched to it by its id. */
export interface AccountReply {
  reqId: string;
  status: number;
  body: unknown;
}

/** Sends the reply to an account request. */
export function accountReply(reply: AccountReply): Promise<unknown> {
  return desktopOnlyInvoke('visibility_account_reply', { reqId: reply.reqId, status: reply.status, body: reply.body });
}

// PLACEHOLDERS, to be replaced at merge by the Visibility pieces built beside this page:
//   stores.ts (reviewStateUse, reviewStateLoad, auditSnapshotsUse, auditSnapshotsLoad, answersUse,
//   answersLoad, askingUse, assistantsLoad, askBoundsUse, askBoundsLoad), bridge.ts
//   (visibilityCommands.configSet), paths.ts (shortenHome), assistantNames.ts (credentialLabel,
//   assistant names), answers/AnswersSection, audit/AuditOverview,
//   setup/ (useOpenVisibilitySetup, useOpenAuditSettings, pickSiteFolder), editor/
//   (useOpenAnswersSettings) and review/ (useOpenReviewSheet).
// The shapes below are only the fields this page reads. The stores answer their defaults
// ("loading", nothing held) until the real ones are wired in.
import type { ApiRequestOptions } from '../account/api';
import { invoke } from '../lib/ipc';
import type { ProjectRecord } from '../workspace/projectErrors';
import type { AskFacts, AssistantFacts, BoundsFacts, ConfigFacts, FullCheckFacts, SnapshotFacts } from './status';

export type ApiCall = (path: string, options?: ApiRequestOptions) => Promise<unknown>;

export interface ReviewStateFacts {
  config?: ConfigFacts | null | undefined;
  folder?: { exists?: boolean; git?: boolean; branch?: string | null } | null;
  pending?: number | undefined;
  proposals?: ReadonlyArray<{ snapshotId?: string; pending?: number; proposedAt?: unknown }>;
}

export interface ReviewStateEntry {
  status: 'loading' | 'ready' | 'error' | 'browser';
  state?: ReviewStateFacts | null | undefined;
  error?: unknown | undefined;
}

export interface SnapshotsEntry {
  status: 'loading' | 'ready' | 'error';
  items: SnapshotFacts[];
  latest?: FullCheckFacts | null | undefined;
  error?: unknown | undefined;
  reload: () => void;
}

export interface AnswersEntry extends SnapshotsEntry {
  settings?: { version?: number } | null;
}

export interface AssistantsEntry {
  status: 'loading' | 'ready' | 'error' | 'browser';
  list?: AssistantFacts[] | null | undefined;
}

const NOTHING = () => undefined;

export function reviewStateUse(projectId: string | null): ReviewStateEntry {
  void projectId;
  return { status: 'loading' };
}
export function reviewStateLoad(projectId: string): Promise<void> {
  void projectId;
  return Promise.resolve();
}
export function auditSnapshotsUse(projectId: string, request: ApiCall): SnapshotsEntry {
  void projectId;
  void request;
  return { status: 'loading', items: [], reload: NOTHING };
}
export function auditSnapshotsLoad(projectId: string, request: ApiCall, forced = true): Promise<void> {
  void [projectId, request, forced];
  return Promise.resolve();
}
export function answersUse(projectId: string, request: ApiCall): AnswersEntry {
  void projectId;
  void request;
  return { status: 'loading', items: [], reload: NOTHING };
}
export function askingUse(projectId: string): AskFacts | null {
  void projectId;
  return null;
}
export function assistantsUse(): AssistantsEntry {
  return { status: 'loading' };
}
/** Loads the assistants afresh and answers the store's entry. */
export function assistantsLoad(): Promise<AssistantsEntry> {
  return Promise.resolve({ status: 'loading' });
}
export function askBoundsUse(projectId: string, key: string): BoundsFacts | null {
  void [projectId, key];
  return null;
}
/** Loads the bounds afresh and answers them (null after a failure). */
export function askBoundsLoad(projectId: string): Promise<BoundsFacts | null> {
  void projectId;
  return Promise.resolve(null);
}

export const visibilityCommands = {
  configSet: (projectId: string, automationId: string | null, siteFolder: string | null) =>
    invoke('visibility_config_set', { projectId, automationId, siteFolder }),
};

const HOME = /^(\/Users\/[^/]+|\/home\/[^/]+|[A-Za-z]:\\Users\\[^\\]+)(?=$|[/\\])/;
export function shortenHome(path: string): string {
  return path.replace(HOME, '~');
}

export function credentialLabel(label: string): string {
  return label;
}

export function AuditOverview({ project }: { project: ProjectRecord }) {
  return <div data-placeholder="audit-overview" data-project={project.id} />;
}

export function AnswersSection({ project }: { project: ProjectRecord }) {
  return <div data-placeholder="answers-section" data-project={project.id} />;
}

export function useOpenVisibilitySetup(project: ProjectRecord): (mode: 'visibility' | 'answers') => void {
  void project;
  return NOTHING;
}
export function useOpenAuditSettings(project: ProjectRecord): () => void {
  void project;
  return NOTHING;
}
export function useOpenAnswersSettings(project: ProjectRecord): () => void {
  void project;
  return NOTHING;
}
export function useOpenReviewSheet(project: ProjectRecord): (snapshotId?: string) => void {
  void project;
  return NOTHING;
}

/** A folder picked for the site: its path, or the reason it can't be used. */
export interface SiteFolderPick {
  path?: string | null | undefined;
  info?: { exists?: boolean; git?: boolean; branch?: string | null; gitError?: string | null } | null;
  error?: string | null | undefined;
}
/** Null when nothing was chosen. */
export function pickSiteFolder(): Promise<SiteFolderPick | null> {
  return Promise.resolve(null);
}

// What project screens say about failed requests, and what they read out of a refused save.
import { msg, t } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

import { ApiError } from '../account/api';

export const PROJECT_FIELDS = ['name', 'description', 'audience', 'voice', 'website'] as const;
export type ProjectField = (typeof PROJECT_FIELDS)[number];

/** Form labels and display titles of the project fields, in form order. */
export const PROJECT_FIELD_TEXTS: Record<ProjectField, { label: MessageDescriptor; title: MessageDescriptor; multiline: boolean }> = {
  name: { label: msg`Project name (required)`, title: msg`Project name`, multiline: false },
  description: { label: msg`Brand description (optional)`, title: msg`Brand description`, multiline: true },
  audience: { label: msg`Audience (optional)`, title: msg`Audience`, multiline: true },
  voice: { label: msg`Brand voice (optional)`, title: msg`Brand voice`, multiline: true },
  website: { label: msg`Website (optional)`, title: msg`Website`, multiline: false },
};

export interface ProjectRecord {
  id: string;
  name: string;
  description: string;
  audience: string;
  voice: string;
  website: string;
  archived: boolean;
  version: number;
  createdAt: string;
  updatedAt: string;
  [field: string]: unknown;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

/** Field key → message, from the issues of a refused request. */
export function projectFieldIssues(failure: unknown): Partial<Record<ProjectField, string>> {
  const out: Partial<Record<ProjectField, string>> = {};
  if (!(failure instanceof ApiError) || !isObject(failure.body)) return out;
  const body = failure.body;
  const issues = body.issues ?? (isObject(body.details) ? body.details.issues : undefined);
  if (!Array.isArray(issues)) return out;
  for (const issue of issues) {
    if (!isObject(issue) || !('path' in issue)) continue;
    const path = typeof issue.path === 'string' ? issue.path.split('.') : Array.isArray(issue.path) ? issue.path : null;
    const field: unknown = path?.[0];
    if (typeof field !== 'string' || !(PROJECT_FIELDS as readonly string[]).includes(field)) continue;
    out[field as ProjectField] = typeof issue.message === 'string' ? issue.message : t`Check this field.`;
  }
  return out;
}

/** The sentence a project screen shows for a failed request. */
export function projectErrorText(failure: unknown): string {
  if (failure instanceof ApiError) {
    const body = isObject(failure.body) ? failure.body : {};
    if (failure.status === 401) return t`Your session ended. Sign in again; your complete draft remains in memory.`;
    if (failure.status === 404) return t`This project was deleted or is no longer available. Nothing was overwritten.`;
    if (body.error === 'project_dependencies') {
      return nonEmptyText(body.message)
        ? body.message
        : t`Related records block this action. Nothing was deleted or cancelled.`;
    }
    if (nonEmptyText(body.message)) return body.message;
    if (failure.status === 409) return t`The saved project changed. Review the latest version before retrying.`;
    if (failure.status === 400 || failure.status === 422) {
      return Object.keys(projectFieldIssues(failure)).length > 0
        ? t`Check the highlighted fields and try again.`
        : t`Check the request and try again. Nothing was changed.`;
    }
    return t`The server could not complete this request. Your entries are retained; try again.`;
  }
  return navigator.onLine === false
    ? t`You are offline. Your entries remain in memory; reconnect and try again.`
    : t`Could not reach the server. Your entries are retained; try again.`;
}

/** The saved version that a refused save (409) carries, or undefined. */
export function latestProjectFromError(failure: unknown): ProjectRecord | undefined {
  if (!(failure instanceof ApiError) || !isObject(failure.body) || !isObject(failure.body.details)) return undefined;
  const latest = failure.body.details.latest;
  if (!isObject(latest)) return undefined;
  const texts = ['id', 'name', 'description', 'audience', 'voice', 'website', 'createdAt', 'updatedAt'] as const;
  if (!texts.every((key) => typeof latest[key] === 'string')) return undefined;
  if (typeof latest.archived !== 'boolean' || typeof latest.version !== 'number') return undefined;
  return {
    id: latest.id as string,
    name: latest.name as string,
    description: latest.description as string,
    audience: latest.audience as string,
    voice: latest.voice as string,
    website: latest.website as string,
    archived: latest.archived,
    version: latest.version,
    createdAt: latest.createdAt as string,
    updatedAt: latest.updatedAt as string,
  };
}

export interface ProjectDraft {
  key: string;
  projectId?: string | undefined;
  name: string;
  description: string;
  audience: string;
  voice: string;
  website: string;
  version: number;
  error: string;
  fields: Partial<Record<ProjectField, string>>;
  latest?: ProjectRecord | undefined;
  unavailable: boolean;
  busy: boolean;
  saveAttempt?: unknown;
}

/** Whether a draft holds nothing that a switch would lose. */
export function projectDraftUnchanged(draft: ProjectDraft, saved: ProjectRecord | undefined): boolean {
  if (draft.busy || draft.latest !== undefined || draft.unavailable || draft.error !== '') return false;
  if (draft.projectId === undefined) return PROJECT_FIELDS.every((field) => draft[field] === '');
  return saved !== undefined && PROJECT_FIELDS.every((field) => draft[field] === saved[field]);
}

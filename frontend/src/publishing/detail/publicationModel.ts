// One publication as its sheet reads it: the record with each account's send attempts, and the
// sentences about its uploaded copy and each account's consent.
import { t } from '@lingui/core/macro';
import { i18n } from '@lingui/core';

import type { Publication, PublicationTarget } from '../../content/model/placements';
import { formatFull } from '../../i18n/time';
import { isActiveState } from '../states';

export interface SendAttempt {
  n: number;
  startedAt: string;
  result: string;
  providerCode: string | null;
  publishId: string | null;
}

export interface DetailTarget extends PublicationTarget {
  detail: string | null;
  publicPostIds: string[];
  version: number;
  nextAt: string | null;
  consentAt: string | null;
  consentBy: string | null;
  consentSource: string | null;
  session: string | null;
  attempts: SendAttempt[];
  settings: unknown;
  settledAt: string | null;
  resolvedBy: string | null;
  identityErased: boolean;
}

export interface DetailMedia {
  name: string | null;
  held: boolean;
}

export interface DetailPublication extends Publication {
  mode: string;
  media: DetailMedia[];
  createdAt: string | null;
  targets: DetailTarget[];
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function readAttempt(value: unknown): SendAttempt | undefined {
  if (!isObject(value) || typeof value.n !== 'number') return undefined;
  return {
    n: value.n,
    startedAt: text(value.startedAt),
    result: text(value.result),
    providerCode: textOrNull(value.providerCode),
    publishId: textOrNull(value.publishId),
  };
}

function readTarget(value: unknown): DetailTarget | undefined {
  if (!isObject(value) || typeof value.id !== 'string' || value.id === '') return undefined;
  const attempts = Array.isArray(value.attempts) ? value.attempts.map(readAttempt).filter((a): a is SendAttempt => a !== undefined) : [];
  return {
    ...value,
    id: value.id,
    provider: text(value.provider),
    state: text(value.state),
    reason: textOrNull(value.reason),
    destinationId: text(value.destinationId),
    destinationName: text(value.destinationName),
    connectionId: text(value.connectionId),
    dueAt: textOrNull(value.dueAt),
    publishId: textOrNull(value.publishId),
    detail: textOrNull(value.detail),
    publicPostIds: Array.isArray(value.publicPostIds) ? value.publicPostIds.filter((id): id is string => typeof id === 'string') : [],
    version: typeof value.version === 'number' ? value.version : 0,
    nextAt: textOrNull(value.nextAt),
    consentAt: textOrNull(value.consentAt),
    consentBy: textOrNull(value.consentBy),
    consentSource: textOrNull(value.consentSource),
    session: textOrNull(value.session),
    attempts: attempts.sort((a, b) => a.n - b.n),
    settings: value.settings ?? null,
    settledAt: textOrNull(value.settledAt),
    resolvedBy: textOrNull(value.resolvedBy),
    identityErased: value.identityErased === true,
  };
}

/** A publication answer; undefined when it is not one. */
export function readPublication(value: unknown): DetailPublication | undefined {
  if (!isObject(value) || typeof value.id !== 'string' || value.id === '' || !Array.isArray(value.targets)) return undefined;
  const targets = value.targets.map(readTarget).filter((target): target is DetailTarget => target !== undefined);
  const media = Array.isArray(value.media)
    ? value.media.filter(isObject).map((m) => ({ name: textOrNull(m.name), held: m.held !== false }))
    : [];
  return {
    ...value,
    id: value.id,
    projectId: text(value.projectId),
    contentId: textOrNull(value.contentId),
    title: text(value.title),
    dueAt: textOrNull(value.dueAt),
    timeZone: text(value.timeZone),
    summary: text(value.summary),
    version: typeof value.version === 'number' ? value.version : 0,
    mode: text(value.mode),
    media,
    createdAt: textOrNull(value.createdAt),
    targets,
  };
}

const DAY = 86_400_000;

/** What happens to the publishing copy of the post's files. */
export function uploadedCopyLine(publication: Pick<DetailPublication, 'targets' | 'media'>): string {
  const { targets, media } = publication;
  if (targets.some((target) => isActiveState(target.state))) {
    return t`Cloud copy held for this post. It cannot be removed while the post is waiting or unresolved.`;
  }
  if (media.length > 0 && media.every((m) => !m.held)) return t`Cloud copy released. Content history and file identity are kept.`;
  if (targets.length > 0 && targets.every((target) => target.state === 'published')) {
    return t`Hold released. Every account published, so the cloud copy is removed at the next cleanup unless something else uses it.`;
  }
  const settled = targets.map((target) => (target.settledAt === null ? NaN : Date.parse(target.settledAt))).filter((at) => !Number.isNaN(at));
  if (settled.length > 0) {
    const keptUntil = i18n.date(new Date(Math.max(...settled) + 7 * DAY), { dateStyle: 'medium' });
    return t`Hold released. Cloud copy kept until ${keptUntil} so you can retry, unless something else uses it.`;
  }
  return t`Cloud copy hold released.`;
}

/** Who agreed to the send, and when. */
export function consentLine(target: Pick<DetailTarget, 'consentAt' | 'consentBy' | 'consentSource' | 'session'>, zone?: string): string {
  const consentAt = target.consentAt === null ? '' : formatFull(target.consentAt, zone);
  if (target.consentBy !== 'agent') return t`consent ${consentAt}`;
  const session = target.session;
  if (target.consentSource === 'preset') {
    return session !== null
      ? t`sent by an agent in session ${session} with your preset for this account, ${consentAt}`
      : t`sent by an agent with your preset for this account, ${consentAt}`;
  }
  return session !== null
    ? t`sent by an agent in session ${session} with agent publishing on, ${consentAt}`
    : t`sent by an agent with agent publishing on, ${consentAt}`;
}

const ATTEMPT_RESULTS: Record<string, () => string> = {
  sending: () => t`Sending`,
  processing: () => t`Accepted · processing`,
  complete: () => t`Published`,
  failed: () => t`Rejected`,
  unknown: () => t`Sent · no reply`,
  not_sent: () => t`Not sent`,
  action_required: () => t`Needs action`,
};

/** An attempt's result in words, with the platform's code after " · ". */
export function attemptResult(attempt: Pick<SendAttempt, 'result' | 'providerCode'>): string {
  const label = Object.hasOwn(ATTEMPT_RESULTS, attempt.result) ? ATTEMPT_RESULTS[attempt.result]!() : attempt.result;
  return attempt.providerCode === null ? label : `${label} · ${attempt.providerCode}`;
}

/** The request body of a target action; the risk is acknowledged only for a send again. */
export function actionBody(action: string, version: number, acknowledged: boolean): string {
  return JSON.stringify({ action, version, ...(action === 'send_again' && acknowledged ? { acknowledgeDuplicateRisk: true } : {}) });
}

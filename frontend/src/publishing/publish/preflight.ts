// Asking the backend whether one saved revision can go to one account, and reading its answer;
// the tokens of the account are added by this computer's channel-token broker. Also how a failed
// publication request is judged: surely refused, or of unknown outcome.
import { t } from '@lingui/core/macro';

import { ApiError, ChannelsError, channelNeeds, type ChannelNeeds } from '../../account/api';
import type { DestinationPair } from '../../workspace/records';
import type { TikTokCreator } from '../rules/checks';
import type { Platform } from '../model';
import { platformName } from '../model';
import { publishErrorText } from '../states';

export interface PreflightBlocker {
  code: string;
  message: string;
  field?: string;
  mediaId?: string;
}

export interface PreflightMedia {
  mediaId: string;
  name: string;
  mimeType: string;
  accessible: boolean;
  version: number | null;
  altText: string;
}

export interface PreflightCopy {
  body?: string;
  publicTitle?: string;
  linkUrl?: string;
  media?: { altText?: string }[];
}

export interface PreflightAnswer {
  eligible: boolean;
  blockers: PreflightBlocker[];
  dependencyToken: string;
  destination: { id: string; name: string };
  format: string | null;
  copy: PreflightCopy;
  internalTitle?: string;
  media: PreflightMedia[];
  consentTextVersion: string | undefined;
  scheduling: unknown;
  variantKey: string;
  quota?: { remaining: number; total: number };
  channelTitle?: string;
  categories?: { id: string; title: string }[];
  creator?: TikTokCreator;
  audit?: string;
}

export interface PreflightRequest {
  contentId: string;
  revisionId: string;
  variantKey: string;
  destinationId: string;
  settings?: Record<string, unknown>;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

function readBlocker(value: unknown): PreflightBlocker | null {
  if (!isObject(value)) return null;
  const out: PreflightBlocker = { code: text(value.code), message: text(value.message) };
  if (typeof value.field === 'string' && value.field !== '') out.field = value.field;
  if (typeof value.mediaId === 'string' && value.mediaId !== '') out.mediaId = value.mediaId;
  return out;
}

function readMedia(value: unknown): PreflightMedia | null {
  if (!isObject(value) || typeof value.mediaId !== 'string') return null;
  return {
    mediaId: value.mediaId,
    name: text(value.name),
    mimeType: text(value.mimeType),
    accessible: value.accessible === true,
    version: typeof value.version === 'number' && Number.isFinite(value.version) ? value.version : null,
    altText: text(value.altText),
  };
}

function readCreator(value: unknown): TikTokCreator | undefined {
  if (!isObject(value)) return undefined;
  const creator: TikTokCreator = { privacyOptions: list(value.privacyOptions).filter((o): o is string => typeof o === 'string') };
  if (typeof value.nickname === 'string') creator.nickname = value.nickname;
  if (typeof value.username === 'string') creator.username = value.username;
  for (const flag of ['commentDisabled', 'duetDisabled', 'stitchDisabled'] as const) if (typeof value[flag] === 'boolean') creator[flag] = value[flag];
  return creator;
}

/** The answer of a preflight, or undefined when it is not one (no dependency token). */
export function readPreflight(value: unknown): PreflightAnswer | undefined {
  if (!isObject(value) || typeof value.dependencyToken !== 'string' || value.dependencyToken === '') return undefined;
  const destination = isObject(value.destination) ? value.destination : {};
  const submission = isObject(value.submission) ? value.submission : {};
  const copy = isObject(value.copy) ? value.copy : {};
  const answer: PreflightAnswer = {
    eligible: value.eligible === true,
    blockers: list(value.blockers)
      .map(readBlocker)
      .filter((b): b is PreflightBlocker => b !== null),
    dependencyToken: value.dependencyToken,
    destination: { id: text(destination.id), name: text(destination.name) },
    format: typeof value.format === 'string' && value.format !== '' ? value.format : null,
    copy: {
      body: text(copy.body),
      ...(typeof copy.publicTitle === 'string' ? { publicTitle: copy.publicTitle } : {}),
      ...(typeof copy.linkUrl === 'string' ? { linkUrl: copy.linkUrl } : {}),
      media: list(copy.media).map((m) => ({ altText: isObject(m) ? text(m.altText) : '' })),
    },
    media: list(value.media)
      .map(readMedia)
      .filter((m): m is PreflightMedia => m !== null),
    consentTextVersion: typeof submission.consentTextVersion === 'string' ? submission.consentTextVersion : undefined,
    scheduling: submission.scheduling,
    variantKey: text(value.variantKey),
  };
  if (typeof value.internalTitle === 'string') answer.internalTitle = value.internalTitle;
  const facts = isObject(value.facts) ? value.facts : {};
  const quota = isObject(facts.quota) ? facts.quota : undefined;
  if (quota !== undefined && typeof quota.remaining === 'number' && typeof quota.total === 'number') answer.quota = { remaining: quota.remaining, total: quota.total };
  if (typeof facts.channelTitle === 'string' && facts.channelTitle !== '') answer.channelTitle = facts.channelTitle;
  const categories = list(facts.categories).filter((c): c is { id: string; title: string } => isObject(c) && typeof c.id === 'string' && typeof c.title === 'string');
  if (categories.length > 0) answer.categories = categories.map(({ id, title }) => ({ id, title }));
  const creator = readCreator(value.creator);
  if (creator !== undefined) answer.creator = creator;
  const access = isObject(value.access) ? value.access : {};
  if (typeof access.audit === 'string') answer.audit = access.audit;
  return answer;
}

export function preflightPath(platform: Platform): string {
  return platform === 'tiktok' ? '/social/tiktok/preflight' : '/social/preflight';
}

/** The tokens this computer adds for requests to these accounts. */
export function needsOf(pairs: readonly DestinationPair[]): ChannelNeeds {
  const connections = pairs.flatMap(({ connection }) => (connection === null ? [] : [{ id: connection.id, provider: connection.provider, broker: connection.broker }]));
  const destinations = pairs.map(({ destination }) => ({ id: destination.id, connectionId: destination.connectionId, provider: destination.provider }));
  return channelNeeds(connections, destinations);
}

type Requester = <T = unknown>(path: string, options?: Record<string, unknown>) => Promise<T>;

/** One preflight through the broker; a malformed answer is a failure. */
export async function runPreflight(request: Requester, platform: Platform, body: PreflightRequest, pair: DestinationPair, signal?: AbortSignal): Promise<PreflightAnswer> {
  const answer = readPreflight(
    await request(preflightPath(platform), { method: 'POST', body: JSON.stringify(body), channels: needsOf([pair]), ...(signal === undefined ? {} : { signal }) }),
  );
  if (answer === undefined) throw new Error(t`The check answered something this app can’t read. Try again.`);
  return answer;
}

// ---- authorization -------------------------------------------------------------------------

const AUTHORIZATION_CODES = new Set(['channel_authorization_required', 'channel_authorization_lost']);

export interface AuthorizationProblem {
  connectionIds: string[];
  destinationIds: string[];
}

/** The accounts a failure says this computer must authorize, or null for any other failure. */
export function authorizationProblem(error: unknown): AuthorizationProblem | null {
  let code = '';
  let details: unknown;
  if (error instanceof ApiError && isObject(error.body)) {
    code = text(error.body.error);
    details = error.body.details;
  } else if (error instanceof ChannelsError) code = error.code;
  if (!AUTHORIZATION_CODES.has(code)) return null;
  const d = isObject(details) ? details : {};
  const ids = (value: unknown) => list(value).filter((id): id is string => typeof id === 'string');
  const connectionIds = ids(d.connectionIds);
  if (connectionIds.length === 0 && typeof d.connectionId === 'string') connectionIds.push(d.connectionId);
  return { connectionIds, destinationIds: ids(d.destinationIds) };
}

/** The backend's error code of a failure, or ''. */
export function errorCode(error: unknown): string {
  if (error instanceof ApiError && isObject(error.body)) return text(error.body.error);
  if (error instanceof ChannelsError) return error.code;
  return '';
}

// ---- judging a failed send -----------------------------------------------------------------

export interface SendFailure {
  definite: boolean;
  status?: number;
  message: string;
}

/** Codes after which a lane checks again: what was sent no longer matches what is there. */
export const RECHECK_CODES = new Set(['publication_changed', 'consent_outdated', 'validation_failed', 'channel_authorization_required', 'channel_authorization_lost']);

/** Whether a failed publication request surely sent nothing, and what to say about it. */
export function classifySendError(platform: Platform, error: unknown): SendFailure {
  if (error instanceof ApiError && isObject(error.body) && error.body.error === 'session_required') {
    return { definite: true, status: error.status, message: t`Sign in again to publish. Nothing was sent.` };
  }
  if (error instanceof ApiError && error.status < 500) return { definite: true, status: error.status, message: publishErrorText(error, platform) };
  if (error instanceof ChannelsError && error.code !== 'channels_bad_answer' && error.code !== 'channels_failed') {
    const why = error.message;
    return { definite: true, message: t`${why} Nothing was sent.` };
  }
  return { definite: false, message: unknownText(platform) };
}

function unknownText(platform: Platform): string {
  const name = platformName(platform);
  return t`No answer came back, so it isn’t known yet whether ${name} got this post. Try ${name} again to find out: it resends the same request. Until then ${name} stays as it was sent.`;
}

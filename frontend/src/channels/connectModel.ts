// Connecting a channel account: the platforms' names, where the browser may be sent to sign in,
// what a failed sign-in says, and the follower that asks the backend how a sign-in attempt is
// going until it ends.
import { t } from '@lingui/core/macro';

import { ApiError, ChannelsError } from '../account/api';
import { API_ORIGIN } from '../lib/config';
import { scopeLabels } from '../workspace/channelErrors';

/** The order the Channels screen groups platforms in. */
export const PROVIDER_ORDER = ['tiktok', 'youtube', 'facebook', 'threads', 'x'] as const;

export function providerName(provider: string): string {
  switch (provider) {
    case 'tiktok':
      return 'TikTok';
    case 'facebook':
      return t`Facebook Pages`;
    case 'x':
      return 'X';
    case 'youtube':
      return 'YouTube';
    case 'threads':
      return 'Threads';
    default:
      return provider;
  }
}

/** The platform's own name, as sentences about its app settings use it. */
export function platformLabel(provider: string): string {
  return provider === 'facebook' ? 'Facebook' : providerName(provider);
}

// ---- where the browser may go --------------------------------------------------------------

/**
 * The platforms' published sign-in pages: one host each for TikTok, X, YouTube's Google
 * accounts and Threads, two for Facebook (its own and the connection partner's).
 */
export const SIGN_IN_HOSTS: readonly string[] = [
  'www.tiktok.com',
  'x.com',
  'accounts.google.com',
  'threads.net',
  'www.facebook.com',
  'connect.pellium.com',
];

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

/**
 * Whether a sign-in address may be opened: HTTPS on a platform's sign-in host, or the backend's
 * own consent pages (its stand-in for the platforms) on its exact origin, over plain HTTP only
 * when that origin is this computer's loopback.
 */
export function signInAddressAllowed(address: string, apiOrigin: string = API_ORIGIN): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.username !== '' || url.password !== '') return false;
  if (url.protocol === 'https:' && SIGN_IN_HOSTS.includes(url.hostname.toLowerCase()) && url.port === '') return true;
  let own: URL;
  try {
    own = new URL(apiOrigin);
  } catch {
    return false;
  }
  if (url.origin !== own.origin || !url.pathname.startsWith('/social/consent/')) return false;
  if (url.protocol === 'https:') return true;
  return url.protocol === 'http:' && LOOPBACK.has(own.hostname.toLowerCase());
}

// ---- records -------------------------------------------------------------------------------

export interface ProviderSummary {
  provider: string;
  available: boolean;
  broker: boolean;
  access: string;
  audit?: string | undefined;
  scopes: string[];
  reason?: string | undefined;
  types: Record<string, { support?: string; condition?: string; note?: string }>;
}

export type AttemptPhase = 'pending' | 'exchanging' | 'selection' | 'confirmed' | 'failed' | 'cancelled' | 'expired';

export interface Attempt {
  id: string;
  provider: string;
  phase: string;
  version: number;
  authorizeUrl?: string | undefined;
  name: string | null;
  subject: string | null;
  failure: string | null;
  broker: boolean;
  reconnectConnectionId: string | null;
  maxSelection: number;
  discoveryComplete: boolean;
  result: { connectionId: string } | null;
}

export interface Candidate {
  remoteId: string;
  name: string;
  permission: string;
  existingConnectionId: string | null;
  existingId: string | null;
  expectedVersion: number;
}

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

export function providerOf(value: unknown): ProviderSummary {
  const v = record(value);
  const types: ProviderSummary['types'] = {};
  for (const [key, entry] of Object.entries(record(v.types))) {
    const e = record(entry);
    types[key] = { support: text(e.support), condition: text(e.condition), note: text(e.note) };
  }
  return {
    provider: text(v.provider),
    available: v.available === true,
    broker: v.broker === true,
    access: text(v.access),
    audit: typeof v.audit === 'string' ? v.audit : undefined,
    scopes: Array.isArray(v.scopes) ? v.scopes.filter((s): s is string => typeof s === 'string') : [],
    reason: typeof v.reason === 'string' ? v.reason : undefined,
    types,
  };
}

export function attemptOf(value: unknown): Attempt {
  const v = record(value);
  const result = record(v.result);
  const max = Number(v.maxSelection);
  return {
    id: text(v.id),
    provider: text(v.provider),
    phase: text(v.phase),
    version: Number.isInteger(v.version) ? (v.version as number) : 0,
    authorizeUrl: typeof v.authorizeUrl === 'string' ? v.authorizeUrl : undefined,
    name: textOrNull(v.name),
    subject: textOrNull(v.subject),
    failure: textOrNull(v.failure),
    broker: v.broker === true,
    reconnectConnectionId: textOrNull(v.reconnectConnectionId),
    maxSelection: Number.isInteger(max) && max > 0 ? max : 20,
    discoveryComplete: v.discoveryComplete !== false,
    result: typeof result.connectionId === 'string' ? { connectionId: result.connectionId } : null,
  };
}

export function candidateOf(value: unknown): Candidate {
  const v = record(value);
  return {
    remoteId: text(v.remoteId),
    name: text(v.name),
    permission: text(v.permission),
    existingConnectionId: textOrNull(v.existingConnectionId),
    existingId: textOrNull(v.existingId),
    expectedVersion: Number.isInteger(v.expectedVersion) ? (v.expectedVersion as number) : 0,
  };
}

/** An attempt the page follows no longer. */
export function attemptEnded(phase: string): boolean {
  return phase === 'failed' || phase === 'cancelled' || phase === 'expired' || phase === 'confirmed';
}

/** Still waiting on the browser, or on the person's choice. */
export function attemptUnfinished(phase: string): boolean {
  return phase === 'pending' || phase === 'exchanging' || phase === 'selection';
}

// ---- what platforms say --------------------------------------------------------------------

/** "Coming soon to orvanta" or "Unavailable" for a provider that can't be connected. */
export function availabilityText(p: Pick<ProviderSummary, 'available' | 'reason'>): string {
  if (p.available) return '';
  return p.reason === undefined || p.reason === '' || p.reason === 'provider_not_configured' ? t`Coming soon to orvanta` : t`Unavailable`;
}

export function tiktokPrivateNote(p: Pick<ProviderSummary, 'provider' | 'audit'>): string {
  return p.provider === 'tiktok' && p.audit !== 'audited' ? t`Posts stay private (“Only me”) until TikTok approves orvanta.` : '';
}

/** The line under a provider in the list of platforms to connect. */
export function providerLine(p: ProviderSummary): string {
  if (p.broker) return t`Text, one photo or one video per post · one Page per connection`;
  const permissions = scopeLabels(p.scopes);
  if (p.access === 'test') return t`Limited access while the platform reviews orvanta. Asks permission to ${permissions}`;
  return t`Asks permission to ${permissions}`;
}

function partnerTexts(): Record<string, string> {
  return {
    authorization_denied: t`Facebook did not grant access. Nothing was connected. You can try again and approve Oskary with the Page permissions.`,
    provider_unavailable: t`Our connection partner is not answering. Nothing was connected and your posts are kept. Try again in a few minutes.`,
    expired: t`The connection link expired. Start again; Facebook was not changed.`,
  };
}

function platformTexts(provider: string): Record<string, string> {
  if (provider === 'facebook') {
    return {
      missing_page_task: t`Your role on this Page can’t post. A Page admin can give you a role that can.`,
      broker_retired: t`orvanta’s own Facebook app is approved. Connect this Page again so Facebook shows orvanta instead of Oskary. Queued posts for this Page wait until you do; nothing is sent through Pellium any more.`,
    };
  }
  if (provider === 'youtube') {
    return {
      youtube_channel_missing: t`This Google account has no YouTube channel. Create one on YouTube, then connect again.`,
      offline_access_missing: t`Google did not grant lasting access. Connect again and approve every requested permission.`,
      missing_scopes: t`Both YouTube permissions are needed: managing your videos and viewing your account. Connect again and keep both checked.`,
    };
  }
  return {};
}

function generalTexts(platform: string): Record<string, string> {
  return {
    wrong_account: t`You signed in with a different account. Sign in with the same account to reconnect it.`,
    authorization_denied: t`Access wasn’t granted. Nothing was connected.`,
    discovery_incomplete: t`Not every Page loaded. Pages you already have are kept. Look for more Pages to try again.`,
    revocation_unresolved: t`orvanta isn’t signed out of this account yet. Remove orvanta in ${platform}’s app settings, confirm it in Manage, then reconnect.`,
    missing_scopes: t`Some permissions weren’t granted. Connect again and keep every permission checked.`,
    provider_access_restricted: t`${platform} is limiting orvanta’s access right now. Your account wasn’t signed out. Try again later.`,
    refresh_outcome_unknown: t`orvanta couldn’t confirm its access to ${platform}. Reconnect to post again.`,
    recheck_required: t`Reconnected. Checking access with ${platform}…`,
    provider_authorization_lost: t`${platform} signed orvanta out. Reconnect to post again.`,
    provider_rate_limited: t`${platform} asked orvanta to slow down. It checks again by itself.`,
    provider_outcome_unknown: t`orvanta couldn’t tell whether ${platform} finished the last request. Reconnect to be sure.`,
    provider_unavailable: t`${platform} isn’t answering right now. orvanta tries again by itself.`,
    provider_configuration_changed: t`orvanta’s ${platform} setup changed. Reconnect to post again.`,
    provider_request_rejected: t`${platform} refused orvanta’s request. Reconnect to post again.`,
    provider_data_deleted: t`You asked ${platform} to delete orvanta’s data, so orvanta was signed out. Reconnect to post again.`,
    provider_revocation_unconfirmed: t`orvanta couldn’t confirm it signed out of ${platform}. Remove orvanta in ${platform}’s app settings, then confirm it in Manage.`,
  };
}

/** What a connection's or attempt's failure code means; an unknown code keeps it as tooltip. */
export function connectionFailureText(provider: string, code: string, brokered: boolean): { text: string; tooltip?: string } {
  const tables = [...(brokered ? [partnerTexts()] : []), platformTexts(provider), generalTexts(platformLabel(provider))];
  for (const table of tables) {
    if (Object.hasOwn(table, code)) return { text: table[code]! };
  }
  return { text: t`Something went wrong with this account.`, tooltip: code };
}

export type HandoffReason = 'expired' | 'store' | 'other';

/** Why this computer didn't receive a sign-in. */
export function handoffReason(error: unknown): HandoffReason {
  if (error instanceof ApiError) {
    const body = record(error.body);
    return body.error === 'handoff_expired' ? 'expired' : 'other';
  }
  if (error instanceof ChannelsError) return 'store';
  return 'other';
}

// ---- the connect draft ---------------------------------------------------------------------

export interface ConnectDraft {
  key: string;
  kind: 'connect';
  attemptId?: string | undefined;
  start?: string | undefined;
  reconnect?: { id: string; provider: string; name: string; version: number; broker: boolean; failure: string | null } | undefined;
  authorize?: 'here' | 'again' | undefined;
  projectId?: string | undefined;
  projectName?: string | undefined;
  linkProject: boolean;
  selected: Record<string, Candidate>;
  rebind: Record<string, boolean>;
  busy: boolean;
  error: string;
  authorizeUrl?: string | undefined;
  handoffFailed?: { connectionId: string; reason: HandoffReason } | undefined;
  /** A provider was started in this draft (cancelling it then says so). */
  started?: boolean | undefined;
  [field: string]: unknown;
}

export function isConnectDraft(draft: unknown): draft is ConnectDraft {
  return record(draft).kind === 'connect';
}

/** The confirm body: the choices, and the project only when it should get the new accounts. */
export function confirmBody(draft: ConnectDraft, attemptVersion: number) {
  const selected = Object.values(draft.selected).map((c) => ({
    remoteId: c.remoteId,
    expectedVersion: c.expectedVersion,
    rebind: draft.rebind[c.remoteId] === true,
  }));
  const body: { expectedVersion: number; selected: typeof selected; projectId?: string } = { expectedVersion: attemptVersion, selected };
  if (draft.linkProject && draft.projectId !== undefined && draft.reconnect === undefined) body.projectId = draft.projectId;
  return body;
}

/**
 * The choice made for the person when the list arrives: the one candidate that can be posted
 * to, or (authorizing a known connection) the candidates already tied to it, up to the maximum.
 */
export function preselect(candidates: readonly Candidate[], max: number, reconnectId: string | undefined, authorizing: boolean): Record<string, Candidate> {
  const out: Record<string, Candidate> = {};
  if (candidates.length === 1 && candidates[0]!.permission === 'observed') {
    out[candidates[0]!.remoteId] = candidates[0]!;
    return out;
  }
  if (authorizing && reconnectId !== undefined) {
    for (const c of candidates) {
      if (Object.keys(out).length >= max) break;
      if (c.existingConnectionId === reconnectId && c.permission === 'observed') out[c.remoteId] = c;
    }
  }
  return out;
}

// ---- following an attempt ------------------------------------------------------------------

export const POLL_MS = 2000;
export const MAX_POLLS = 300;

export interface PollEvents {
  onAttempt: (attempt: Attempt) => void;
  /** The attempt answered 404. */
  onGone: () => void;
  onError: (error: unknown) => void;
  /** A 429 paused polling for this many seconds (0: resumed). */
  onPause: (seconds: number) => void;
}

function defaultActive(): boolean {
  const visible = typeof document === 'undefined' || document.visibilityState !== 'hidden';
  const online = typeof navigator === 'undefined' || navigator.onLine !== false;
  return visible && online;
}

function retryAfterSeconds(error: ApiError): number {
  const after = record(record(error.body).details).retryAfter;
  return typeof after === 'number' && Number.isFinite(after) && after > 0 ? after : 60;
}

/**
 * Asks for the attempt at once and then every 2 seconds while the page is visible and online,
 * at most 300 times, never two at a time, until it ends, is gone or is stopped. A 429 pauses
 * for the seconds it names (60 when it names none).
 */
export class AttemptPoller {
  polls = 0;
  private timer: ReturnType<typeof setInterval> | undefined;
  private pauseTimer: ReturnType<typeof setTimeout> | undefined;
  private inFlight = false;
  private pausedUntil = 0;
  private stopped = false;

  constructor(
    private readonly load: () => Promise<Attempt>,
    private readonly events: PollEvents,
    private readonly active: () => boolean = defaultActive,
  ) {}

  start(): void {
    this.stopped = false;
    void this.tick();
    this.timer = setInterval(() => void this.tick(), POLL_MS);
  }

  stop(): void {
    this.stopped = true;
    clearInterval(this.timer);
    clearTimeout(this.pauseTimer);
    this.timer = undefined;
  }

  get paused(): boolean {
    return Date.now() < this.pausedUntil;
  }

  /** One poll by hand ("Check connection result"), past the limit too; not while one runs. */
  async pollOnce(): Promise<void> {
    if (this.inFlight) return;
    await this.poll();
  }

  private async tick(): Promise<void> {
    if (this.stopped || this.inFlight || this.paused || !this.active()) return;
    if (this.polls >= MAX_POLLS) {
      clearInterval(this.timer);
      this.timer = undefined;
      return;
    }
    this.polls += 1;
    await this.poll();
  }

  private async poll(): Promise<void> {
    this.inFlight = true;
    try {
      const attempt = await this.load();
      if (this.stopped) return;
      this.events.onAttempt(attempt);
      if (attemptEnded(attempt.phase)) this.stop();
    } catch (e) {
      if (this.stopped) return;
      if (e instanceof ApiError && e.status === 404) {
        this.stop();
        this.events.onGone();
      } else if (e instanceof ApiError && e.status === 429) {
        const seconds = retryAfterSeconds(e);
        this.pausedUntil = Date.now() + seconds * 1000;
        this.events.onPause(seconds);
        clearTimeout(this.pauseTimer);
        this.pauseTimer = setTimeout(() => {
          if (!this.stopped) this.events.onPause(0);
        }, seconds * 1000);
      } else {
        this.events.onError(e);
      }
    } finally {
      this.inFlight = false;
    }
  }
}

// The Channels screen's rules: one row per account, Page, unchosen sign-in and unfinished
// attempt; each row's state and badge; what can be removed or reconnected; and the texts of an
// account's status.
import { plural, t } from '@lingui/core/macro';

import type { ChannelNeeds } from '../account/api';
import { permissionLabel } from '../workspace/channelErrors';
import { localStatus, type LocalAnswers, type LocalStatus } from '../workspace/localStatus';
import type { ConnectionRecord, DestinationPair, DestinationRecord } from '../workspace/records';
import { attemptUnfinished, connectionFailureText, platformLabel, PROVIDER_ORDER, type Attempt } from './connectModel';

export type RowState = 'ok' | 'reconnect' | 'role' | 'nopage' | 'pending' | 'off';

export interface ChannelRow {
  key: string;
  provider: string;
  name: string;
  meta: string;
  state: RowState;
  agents: boolean;
  local: LocalStatus | null;
  connection: ConnectionRecord | null;
  destination: DestinationRecord | null;
  /** The unfinished attempt of this row (an attempt row, or a reconnection waiting in the browser). */
  attempt: Attempt | null;
}

export function rowState(connection: Pick<ConnectionRecord, 'state'>, destination: Pick<DestinationRecord, 'permission'> | null): RowState {
  if (connection.state === 'disconnected') return 'off';
  if (connection.state === 'reconnect_required') return 'reconnect';
  if (destination === null) return 'nopage';
  return destination.permission === 'observed' || destination.permission === 'recheck_required' ? 'ok' : 'role';
}

export function needsAttention(state: RowState): boolean {
  return state === 'reconnect' || state === 'role' || state === 'nopage' || state === 'pending';
}

/** Not connected, and not waiting on a sign-out from the platform. */
export function removable(connection: Pick<ConnectionRecord, 'state' | 'revocation'>): boolean {
  return connection.state !== 'connected' && (connection.revocation === 'none' || connection.revocation === 'confirmed');
}

/** orvanta is still signing out, or waits for the person to confirm it was removed. */
export function signingOut(connection: Pick<ConnectionRecord, 'revocation'>): boolean {
  return connection.revocation === 'pending' || connection.revocation === 'failed';
}

/** The tokens a broker call for this account needs from this computer. */
export function accountNeeds(
  connection: Pick<ConnectionRecord, 'id' | 'provider' | 'broker'>,
  destinations: readonly Pick<DestinationRecord, 'id' | 'provider'>[],
): ChannelNeeds {
  if (connection.broker) return { connections: [], destinations: [] };
  const pages = connection.provider === 'facebook' ? destinations.filter((d) => d.provider === 'facebook').map((d) => d.id) : [];
  return { connections: [connection.id], destinations: [...new Set(pages)].slice(0, 10) };
}

/** A platform id as the details show it: long ones shortened to their ends. */
export function shortId(id: string): string {
  const chars = [...id];
  return chars.length > 20 ? `${chars.slice(0, 10).join('')}…${chars.slice(-6).join('')}` : id;
}

function rowMeta(connection: ConnectionRecord, destination: DestinationRecord | null): string {
  let meta: string;
  if (destination === null) meta = connection.provider === 'facebook' ? t`No Page chosen` : t`No account chosen`;
  else if (destination.kind === 'page') {
    const signIn = connection.name;
    meta = t`Page · via ${signIn}`;
  } else meta = '';
  if (connection.broker) meta += t` · through Pellium`;
  return meta;
}

export interface RowInput {
  pairs: readonly DestinationPair[];
  /** The connections list (the all view only). */
  connections: readonly ConnectionRecord[];
  /** Every destination is in `pairs` (no page beyond the last one read). */
  complete: boolean;
  allView: boolean;
  attempts: readonly Attempt[];
  answers: LocalAnswers;
}

/** The screen's rows, grouped by platform in the screen's order. */
export function buildRows({ pairs, connections, complete, allView, attempts, answers }: RowInput): ChannelRow[] {
  const listed = new Set<string>();
  for (const p of pairs) if (p.connection !== null) listed.add(p.connection.id);
  for (const c of connections) listed.add(c.id);
  // A reconnection still in the browser shows on its connection's rows instead of a row of its own.
  const waiting = new Map<string, Attempt>();
  const attemptRows: ChannelRow[] = [];
  for (const a of attempts) {
    if (!attemptUnfinished(a.phase)) continue;
    if (a.reconnectConnectionId !== null && listed.has(a.reconnectConnectionId) && a.phase !== 'selection') {
      waiting.set(a.reconnectConnectionId, a);
      continue;
    }
    attemptRows.push({
      key: `attempt:${a.id}`,
      provider: a.provider,
      name: a.reconnectConnectionId !== null ? t`Reconnect not finished` : t`Sign-in not finished`,
      meta: a.phase === 'selection' ? t`Waiting for you to choose` : t`Waiting for the browser`,
      state: 'pending',
      agents: false,
      local: null,
      connection: null,
      destination: null,
      attempt: a,
    });
  }
  const rows: ChannelRow[] = [];
  const withDestination = new Set<string>();
  for (const { destination, connection } of pairs) {
    if (connection === null) continue;
    withDestination.add(connection.id);
    const wait = waiting.get(connection.id) ?? null;
    rows.push({
      key: `destination:${destination.id}`,
      provider: destination.provider,
      name: destination.name,
      meta: rowMeta(connection, destination),
      state: rowState(connection, destination),
      agents: destination.agentPublishing !== null,
      local: localStatus(connection, destination, answers, wait !== null),
      connection,
      destination,
      attempt: wait,
    });
  }
  if (allView && complete) {
    for (const connection of connections) {
      if (withDestination.has(connection.id) || connection.removedAt !== null) continue;
      const wait = waiting.get(connection.id) ?? null;
      rows.push({
        key: `connection:${connection.id}`,
        provider: connection.provider,
        name: connection.name,
        meta: rowMeta(connection, null),
        state: rowState(connection, null),
        agents: false,
        local: localStatus(connection, null, answers, wait !== null),
        connection,
        destination: null,
        attempt: wait,
      });
    }
  }
  const order = (provider: string) => {
    const at = (PROVIDER_ORDER as readonly string[]).indexOf(provider);
    return at < 0 ? PROVIDER_ORDER.length : at;
  };
  return [...rows, ...attemptRows].map((row, i) => ({ row, i })).sort((a, b) => order(a.row.provider) - order(b.row.provider) || a.i - b.i).map((x) => x.row);
}

export const SEARCH_MAX = 120;

/** Rows whose account or sign-in name holds the text; attempt rows without a name never match. */
export function searchRows(rows: readonly ChannelRow[], search: string): ChannelRow[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return [...rows];
  return rows.filter((row) => {
    if (row.connection === null) return false;
    const names = [row.destination?.name ?? '', row.connection.name].map((n) => n.toLowerCase());
    return names.some((n) => n.includes(needle));
  });
}

export interface BadgeFace {
  text: string;
  tone: 'ok' | 'warn' | 'bad' | 'neutral' | 'info';
  tooltip?: string;
}

/** The row's badge: this computer's status first, then the account's own; null for a placeholder or none. */
export function rowBadge(row: ChannelRow): BadgeFace | 'checking' | null {
  const platform = platformLabel(row.provider);
  switch (row.local) {
    case 'checking':
      return 'checking';
    case 'wait':
      return { text: t`Waiting for browser…`, tone: 'info' };
    case 'here':
      return { text: t`Authorize on this computer`, tone: 'warn', tooltip: t`Connected on another computer. Authorize it here to post from this computer.` };
    case 'again':
      return { text: t`Authorize again on this computer`, tone: 'warn', tooltip: t`This computer’s sign-in was refused. Other computers are not affected.` };
    case 'unknown':
      return {
        text: t`Connected · can’t check this computer`,
        tone: 'neutral',
        tooltip: t`The credential store didn’t answer, so orvanta can’t tell whether this computer can post.`,
      };
    default:
      break;
  }
  const connection = row.connection;
  switch (row.state) {
    case 'ok': {
      const failure = connection?.failure ?? null;
      if (failure !== null && failure !== 'recheck_required') {
        const shown = connectionFailureText(row.provider, failure, connection?.broker === true);
        return { text: t`Connected`, tone: 'warn', tooltip: shown.text };
      }
      return { text: t`Connected`, tone: 'ok' };
    }
    case 'reconnect': {
      const failure = connection?.failure ?? null;
      const tooltip = failure !== null ? connectionFailureText(row.provider, failure, connection?.broker === true).text : t`${platform} signed orvanta out. Reconnect to post again.`;
      return { text: t`Needs reconnecting`, tone: 'bad', tooltip };
    }
    case 'role':
      return { text: t`Can’t post`, tone: 'bad', tooltip: permissionLabel(row.destination?.permission ?? '').label };
    case 'off':
      return { text: t`Disconnected`, tone: 'neutral' };
    default:
      return null;
  }
}

/** Why "Reconnect" can't start now, or '' when it can. */
export function reconnectBlocked(connection: Pick<ConnectionRecord, 'provider' | 'revocation'>): string {
  const platform = platformLabel(connection.provider);
  if (connection.revocation === 'pending') return t`orvanta is signing out of ${platform}. Reconnect when this finishes.`;
  if (connection.revocation === 'failed') return t`Confirm orvanta is removed in ${platform} first, in Manage.`;
  return '';
}

/** Why "Remove" can't be chosen now, or '' when it can. */
export function removeBlocked(connection: Pick<ConnectionRecord, 'provider' | 'revocation' | 'state'>): string {
  const platform = platformLabel(connection.provider);
  if (connection.revocation === 'pending') return t`Available once orvanta finishes signing out of ${platform}.`;
  if (connection.revocation === 'failed') return t`Confirm orvanta is removed in ${platform} first, in Manage.`;
  return '';
}

export interface StatusNote {
  text: string;
  tone: 'info' | 'warn' | 'bad' | 'neutral';
  /** The note offers "I removed it". */
  resolve?: boolean;
}

/** What a Manage sheet says about an account's state, or null when all is well. */
export function statusNote(connection: ConnectionRecord, destination: DestinationRecord | null): StatusNote | null {
  const platform = platformLabel(connection.provider);
  if (connection.revocation === 'failed') return { text: t`Remove orvanta in ${platform}’s app settings, then confirm here.`, tone: 'warn', resolve: true };
  if (connection.revocation === 'pending') return { text: t`orvanta is signing out of ${platform}. Reconnect when this finishes.`, tone: 'info' };
  if (connection.state === 'disconnected') {
    return connection.revocation === 'confirmed'
      ? { text: t`Removed from ${platform}. Reconnect to post again.`, tone: 'neutral' }
      : { text: t`Disconnected. Reconnect to post again.`, tone: 'neutral' };
  }
  if (connection.failure !== null) {
    const shown = connectionFailureText(connection.provider, connection.failure, connection.broker);
    return { text: shown.text, tone: connection.failure === 'recheck_required' ? 'info' : 'warn' };
  }
  if (connection.state === 'reconnect_required') return { text: t`${platform} signed orvanta out. Reconnect to post again.`, tone: 'bad' };
  if (destination !== null && destination.permission !== 'observed' && destination.permission !== 'recheck_required') {
    return { text: permissionLabel(destination.permission).label, tone: 'warn' };
  }
  return null;
}

export type FooterAction = 'authorize-again' | 'authorize-here' | 'reconnect' | 'connect-again' | null;

/** The main button of a Manage sheet's footer (beside "Close"). */
export function footerAction(connection: ConnectionRecord, destination: DestinationRecord | null, local: LocalStatus | null): FooterAction {
  if (connection.removedAt !== null || signingOut(connection)) return null;
  const reconnect = connection.failure === 'broker_retired' ? 'connect-again' : 'reconnect';
  if (connection.state === 'connected' && (local === 'here' || local === 'again')) return local === 'again' ? 'authorize-again' : 'authorize-here';
  if (connection.state === 'reconnect_required') return reconnect;
  if (connection.state === 'connected') {
    const failed = connection.failure !== null && connection.failure !== 'recheck_required';
    const cantPost = destination !== null && destination.permission !== 'observed' && destination.permission !== 'recheck_required';
    if (failed || cantPost) return reconnect;
  }
  if (connection.state === 'disconnected') return 'reconnect';
  return null;
}

export type PresetState = 'hidden' | 'in_effect' | 'outdated' | 'not_in_use' | 'empty';

export interface ConsentPreset {
  available: boolean;
  preset?: { provider: string; settings: Record<string, unknown>; createdAt: string; via: string; current: boolean } | undefined;
}

export function presetState(provider: string, answer: ConsentPreset | undefined): PresetState {
  if ((provider !== 'tiktok' && provider !== 'youtube') || answer === undefined) return 'hidden';
  const preset = answer.preset;
  if (preset === undefined) return answer.available ? 'empty' : 'hidden';
  if (!answer.available) return 'not_in_use';
  return preset.current ? 'in_effect' : 'outdated';
}

export function presetOf(value: unknown): ConsentPreset {
  const v = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
  const p = typeof v.preset === 'object' && v.preset !== null ? (v.preset as Record<string, unknown>) : null;
  return {
    available: v.available === true,
    preset:
      p === null
        ? undefined
        : {
            provider: typeof p.provider === 'string' ? p.provider : '',
            settings: typeof p.settings === 'object' && p.settings !== null ? (p.settings as Record<string, unknown>) : {},
            createdAt: typeof p.createdAt === 'string' ? p.createdAt : '',
            via: typeof p.via === 'string' ? p.via : '',
            current: p.current === true,
          },
  };
}

/** The post types a platform takes, as the platform card lists them: the chip and its longer label. */
export function typeChips(
  provider: string,
  types: Record<string, { support?: string; condition?: string; note?: string }>,
): { key: string; text: string; label: string }[] {
  const platform = platformLabel(provider);
  const names: [string, string][] = [
    ['post', t`Post`],
    ['short_video', t`Short video`],
    ['video', t`Video`],
  ];
  const labels: Record<string, string> = {
    needs_photo: t`Photo post — needs at least one photo`,
    video: t`${platform} video`,
    as_tiktok_video: t`Goes as a TikTok video`,
    videos_only: t`Takes videos only`,
    youtube_short: t`Short: vertical or square, up to 3:00`,
    youtube_video: t`YouTube video`,
    text_link_or_photo: t`Text, a link or one photo`,
    page_video: t`Page video`,
    text_or_photos: t`Text or photos`,
    video_post: t`Video post`,
    as_video_post: t`Goes as a video post`,
  };
  const out: { key: string; text: string; label: string }[] = [];
  for (const [key, name] of names) {
    const entry = types[key];
    if (entry === undefined) continue;
    const condition = entry.condition !== undefined && Object.hasOwn(labels, entry.condition) ? labels[entry.condition]! : (entry.note ?? '');
    let label: string;
    if (entry.support === 'no') label = t`${name}: not taken. ${condition}`;
    else {
      label = t`${name}: ${condition}`;
      if (entry.support === 'as') label += ` ${provider === 'tiktok' ? t`as TikTok video` : t`as video post`}`;
    }
    out.push({ key, text: condition, label });
  }
  return out;
}

/** The count on a platform card. */
export function accountCount(shown: number, total: number, searching: boolean, projectView: boolean): string {
  if (total === 0) return projectView ? t`None in this project` : t`Not connected`;
  if (searching) return t`${shown} of ${total}`;
  return plural(total, { one: '# account', other: '# accounts' });
}

// ---- reading the backend's answers ----------------------------------------------------------

function fields(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const strOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const int = (v: unknown): number => (typeof v === 'number' && Number.isInteger(v) ? v : 0);

/** A connection as the screens use it, whatever shape the answer had; null without an id. */
export function connectionOf(value: unknown): ConnectionRecord | null {
  const v = fields(value);
  if (typeof v.id !== 'string' || v.id === '') return null;
  return {
    id: v.id,
    provider: str(v.provider),
    name: str(v.name),
    subject: str(v.subject),
    state: str(v.state),
    failure: strOrNull(v.failure),
    broker: v.broker === true,
    revocation: str(v.revocation) || 'none',
    removedAt: strOrNull(v.removedAt),
    version: int(v.version),
    scopes: Array.isArray(v.scopes) ? v.scopes.filter((s): s is string => typeof s === 'string') : [],
    checkedAt: strOrNull(v.checkedAt),
    authorizedAt: strOrNull(v.authorizedAt),
    createdAt: str(v.createdAt),
  };
}

/** A destination as the screens use it; null without an id. */
export function destinationOf(value: unknown): DestinationRecord | null {
  const v = fields(value);
  if (typeof v.id !== 'string' || v.id === '') return null;
  const agents = fields(v.agentPublishing);
  return {
    id: v.id,
    connectionId: str(v.connectionId),
    provider: str(v.provider),
    name: str(v.name),
    kind: str(v.kind),
    remoteId: str(v.remoteId),
    permission: str(v.permission),
    agentPublishing: typeof agents.at === 'string' ? { at: agents.at } : null,
    agentPublishingAvailable: v.agentPublishingAvailable === true,
    consentPresetAvailable: v.consentPresetAvailable === true,
    version: int(v.version),
    createdAt: str(v.createdAt),
  };
}

/** A destination with its connection; null when either part is unreadable. */
export function pairOf(value: unknown): DestinationPair | null {
  const v = fields(value);
  const destination = destinationOf(v.destination);
  if (destination === null) return null;
  return { destination, connection: connectionOf(v.connection) };
}

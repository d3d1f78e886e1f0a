// What one open Publish sheet has chosen: the project's linked accounts, which of them are ticked
// for this post, which platforms the person confirmed, and where each platform's send stands.
// A platform that is sending, sent or of unknown outcome is frozen: its ticks and consent stay
// as they were sent.
import type { Fit } from '../../content/model/postTypes';
import { getTicks, setTicks, type Ticks } from '../../state/uiState';
import { isPlatform, MAX_TARGETS, PLATFORMS, type Platform } from './platforms';

export type AdmissionState = 'sending' | 'sent' | 'unknown' | 'failed';

/** Where one platform's send stands. */
export interface Admission {
  state: AdmissionState;
  message?: string;
  /** The publication the backend made. */
  jobId?: string;
  title?: string;
}

export type PerPlatform<T> = Partial<Record<Platform, T>>;

export interface PublishSelection {
  /** Account id → its platform: the project's linked destinations of the four platforms. */
  accounts: ReadonlyMap<string, Platform>;
  ticks: ReadonlyMap<string, boolean>;
  /** Accounts the person ticked or unticked in this sheet. */
  touched: ReadonlySet<string>;
  consent: PerPlatform<true>;
  /** Platforms that cannot take this post. */
  disabled: PerPlatform<true>;
  admissions: PerPlatform<Admission>;
  /** The accounts each platform's send covered. */
  sentTo: PerPlatform<readonly string[]>;
}

export const EMPTY_SELECTION: PublishSelection = {
  accounts: new Map(),
  ticks: new Map(),
  touched: new Set(),
  consent: {},
  disabled: {},
  admissions: {},
  sentTo: {},
};

export type PlatformFit = Pick<Fit, 'state' | 'tick'>;

export type PublishSelectionAction =
  | {
      type: 'linked';
      accounts: readonly { id: string; provider: string }[];
      fit?: PerPlatform<PlatformFit> | undefined;
      remembered?: Ticks | undefined;
      legacy?: Ticks | undefined;
    }
  | { type: 'tick'; id: string; on: boolean }
  | { type: 'consent'; provider: string; on: boolean }
  | { type: 'changed'; provider: string }
  | { type: 'attempts'; admissions: PerPlatform<Admission>; sentTo: PerPlatform<readonly string[]> };

/** Sending, sent or unknown: the platform's ticks and consent are frozen. */
export function inFlight(admission: Admission | undefined): boolean {
  return admission !== undefined && admission.state !== 'failed';
}

function frozen(state: Pick<PublishSelection, 'admissions'>, platform: Platform): boolean {
  return inFlight(state.admissions[platform]);
}

function without<T>(map: PerPlatform<T>, platform: Platform): PerPlatform<T> {
  if (!Object.hasOwn(map, platform)) return map;
  const copy = { ...map };
  delete copy[platform];
  return copy;
}

function listed(list: Ticks | undefined, id: string, field: keyof Ticks): boolean {
  return list !== undefined && list[field].includes(id);
}

/** The first tick of an account this sheet has not seen before. */
function initialTick(id: string, disabled: boolean, fit: PlatformFit | undefined, remembered?: Ticks, legacy?: Ticks): boolean {
  if (disabled) return false;
  if (listed(remembered, id, 'known')) return listed(remembered, id, 'ticked');
  if (listed(legacy, id, 'known') && !listed(legacy, id, 'ticked')) return false;
  return fit?.tick ?? true;
}

function reduceLinked(state: PublishSelection, action: Extract<PublishSelectionAction, { type: 'linked' }>): PublishSelection {
  const { fit, remembered, legacy } = action;
  let disabled = state.disabled;
  if (fit !== undefined) {
    disabled = {};
    for (const platform of PLATFORMS) if (fit[platform]?.state === 'disabled') disabled[platform] = true;
  }
  const accounts = new Map<string, Platform>();
  for (const account of Array.isArray(action.accounts) ? action.accounts : []) {
    const id: unknown = account?.id;
    const provider: unknown = account?.provider;
    if (typeof id === 'string' && id !== '' && typeof provider === 'string' && isPlatform(provider) && !accounts.has(id)) {
      accounts.set(id, provider);
    }
  }
  const ticks = new Map<string, boolean>();
  const tickedOf = (platform: Platform) => [...ticks].filter(([id, on]) => on && accounts.get(id) === platform).length;
  // Accounts seen before keep their tick first, so that new ones only fill what is left.
  for (const [id, platform] of accounts) {
    const old = state.ticks.get(id);
    if (old === undefined) continue;
    ticks.set(id, old && !(disabled[platform] === true && !frozen(state, platform)));
  }
  for (const [id, platform] of accounts) {
    if (ticks.has(id)) continue;
    if (frozen(state, platform)) {
      ticks.set(id, state.sentTo[platform]?.includes(id) ?? false);
      continue;
    }
    const first = initialTick(id, disabled[platform] === true, fit?.[platform], remembered, legacy);
    ticks.set(id, first && tickedOf(platform) < MAX_TARGETS);
  }
  let consent = state.consent;
  for (const [id, on] of state.ticks) {
    const platform = state.accounts.get(id);
    if (!on || platform === undefined || frozen(state, platform)) continue;
    if (ticks.get(id) !== true) consent = without(consent, platform);
  }
  return { ...state, accounts, ticks, disabled, consent };
}

function sameAdmissions(a: PerPlatform<Admission>, b: PerPlatform<Admission>): boolean {
  return PLATFORMS.every((platform) => {
    const x = a[platform];
    const y = b[platform];
    if (x === undefined || y === undefined) return x === y;
    return x.state === y.state && x.message === y.message && x.jobId === y.jobId && x.title === y.title;
  });
}

function reduceAttempts(state: PublishSelection, action: Extract<PublishSelectionAction, { type: 'attempts' }>): PublishSelection {
  if (sameAdmissions(state.admissions, action.admissions)) return state;
  const admissions = { ...action.admissions };
  const sentTo = { ...action.sentTo };
  const ticks = new Map(state.ticks);
  for (const [id, platform] of state.accounts) {
    if (inFlight(admissions[platform])) ticks.set(id, sentTo[platform]?.includes(id) ?? false);
  }
  return { ...state, admissions, sentTo, ticks };
}

export function publishSelectionReduce(state: PublishSelection, action: PublishSelectionAction): PublishSelection {
  switch (action.type) {
    case 'linked':
      return reduceLinked(state, action);
    case 'tick': {
      const platform = state.accounts.get(action.id);
      if (platform === undefined || frozen(state, platform)) return state;
      if ((state.ticks.get(action.id) ?? false) === action.on) return state;
      if (action.on && state.disabled[platform] === true) return state;
      const ticks = new Map(state.ticks).set(action.id, action.on);
      const touched = new Set(state.touched).add(action.id);
      return { ...state, ticks, touched, consent: without(state.consent, platform) };
    }
    case 'consent': {
      const platform = action.provider;
      if (!isPlatform(platform) || frozen(state, platform)) return state;
      if (action.on) return state.consent[platform] === true ? state : { ...state, consent: { ...state.consent, [platform]: true } };
      const consent = without(state.consent, platform);
      return consent === state.consent ? state : { ...state, consent };
    }
    case 'changed': {
      const platform = action.provider;
      if (!isPlatform(platform) || frozen(state, platform)) return state;
      const consent = without(state.consent, platform);
      return consent === state.consent ? state : { ...state, consent };
    }
    case 'attempts':
      return reduceAttempts(state, action);
    default:
      return state;
  }
}

export interface TickedPlatform {
  provider: Platform;
  accountIds: string[];
}

/** Per platform in order, its ticked accounts; a disabled platform counts only while frozen. */
export function tickedPlatforms(state: PublishSelection): TickedPlatform[] {
  const out: TickedPlatform[] = [];
  for (const provider of PLATFORMS) {
    if (state.disabled[provider] === true && !frozen(state, provider)) continue;
    const accountIds = [...state.accounts].filter(([id, platform]) => platform === provider && state.ticks.get(id) === true).map(([id]) => id);
    if (accountIds.length > 0) out.push({ provider, accountIds });
  }
  return out;
}

/** The ticked platforms still to send: not yet, failed or of unknown outcome. */
export function pendingPlatforms(state: PublishSelection): TickedPlatform[] {
  return tickedPlatforms(state).filter(({ provider }) => {
    const admission = state.admissions[provider]?.state;
    return admission !== 'sent' && admission !== 'sending';
  });
}

/**
 * The ticks to remember for the project and type: the accounts the person ticked or unticked here
 * (of platforms that can take the post), and everything remembered before, as it was.
 */
export function ticksToRemember(state: PublishSelection, remembered: Ticks | undefined): Ticks {
  const answers = new Map<string, boolean>();
  for (const id of remembered?.known ?? []) answers.set(id, remembered?.ticked.includes(id) ?? false);
  for (const id of state.touched) {
    const platform = state.accounts.get(id);
    if (platform !== undefined && state.disabled[platform] !== true) answers.set(id, state.ticks.get(id) === true);
  }
  const known = [...answers.keys()];
  return { ticked: known.filter((id) => answers.get(id) === true), known };
}

/** The remembered ticks of a project and type, and the older ticks of the whole project. */
export function rememberedTicks(userId: string, projectId: string, contentType: string): { remembered?: Ticks; legacy?: Ticks } {
  const { current, older } = getTicks(userId, projectId, contentType);
  return { ...(current === undefined ? {} : { remembered: current }), ...(older === undefined ? {} : { legacy: older }) };
}

/** Stores the selection's ticks for the project and type; the older key is never written. */
export function rememberTicks(userId: string, projectId: string, contentType: string, state: PublishSelection): void {
  setTicks(userId, projectId, contentType, ticksToRemember(state, getTicks(userId, projectId, contentType).current));
}

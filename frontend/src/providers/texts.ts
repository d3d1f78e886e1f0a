// What the providers screens say about a record, a role or a sign-in, in one place so every
// screen says it the same way.
import { plural, t } from '@lingui/core/macro';

import { formattingLocale } from '../i18n';
import { clockTime, formatFields } from '../i18n/time';
import type { CatalogRow, Failure, ProviderList, ProviderRecord, RoleName, SignInEvent, SignInRow } from './client';

export type Tone = 'bad' | 'neutral' | 'ok';

export const ROLE_ORDER: readonly RoleName[] = ['agent', 'image', 'media'];
export const SHAPES = ['9:16', '1:1', '16:9'] as const;

export function isSignIn(record: Pick<ProviderRecord, 'auth'>): boolean {
  return record.auth === 'signin';
}

export function catalogRow(list: ProviderList | null, kind: string): CatalogRow | undefined {
  return list?.catalog.find((row) => row.id === kind);
}

export function signInRow(list: ProviderList | null, kind: string): SignInRow | undefined {
  return list?.signIns.find((row) => row.id === kind);
}

/**
 * The credential store's name as the list gives it, in the page's language: the keyring is a
 * phrase that sits inside the page's sentences, while a product's name stays as it is.
 */
export function storeName(list: ProviderList): string;
export function storeName(list: ProviderList | null): string | undefined;
export function storeName(list: ProviderList | null): string | undefined {
  const store = list?.store;
  if (store === 'the system keyring') return t`the system keyring`;
  return store;
}

export function dateText(ms: number): string {
  return formatFields(ms, { day: 'numeric', month: 'short' });
}

export function timeText(ms: number): string {
  return clockTime(ms);
}

/** Lower-case role titles joined the way the language joins a list ("agent work and image generation"). */
export function rolesSentence(roles: readonly string[]): string {
  return new Intl.ListFormat(formattingLocale(), { type: 'conjunction' }).format(roles.map((role) => roleTitle(role).toLowerCase()));
}

export function howText(record: ProviderRecord, list: ProviderList | null): string {
  const name = record.name;
  if (isSignIn(record)) return t`Sign in with ${name}`;
  if (record.kind === 'codex') return t`ChatGPT account · through the Codex CLI`;
  const last4 = record.last4;
  const masked = last4 !== null && last4 !== '' ? ` · ••••${last4}` : '';
  if (record.kind === 'custom') return `${record.baseUrl !== null && record.baseUrl !== '' ? record.baseUrl : t`Custom endpoint`}${masked}`;
  const row = catalogRow(list, record.kind);
  if (row !== undefined && !row.needsKey) return t`Running on this computer`;
  return `${t`API key`}${masked}`;
}

export function statusText(record: ProviderRecord): string {
  if (isSignIn(record)) {
    const date = dateText(record.addedAt);
    return t`Signed in · ${date}`;
  }
  if (record.kind === 'codex') return t`Signed in · Codex CLI`;
  if (record.status === 'untested') return t`Not tested yet`;
  if (record.testedAt !== null && record.testedAt !== undefined) {
    const date = dateText(record.testedAt);
    return t`Works · tested ${date}`;
  }
  return t`Works`;
}

export function problemText(record: ProviderRecord, now: number = Date.now()): string {
  const failure = record.lastError;
  if (record.status === 'bad') {
    if (failure === null || failure === undefined) return t`Key rejected`;
    const time = timeText(failure.at);
    return failure.kind === 'signed_out' ? t`Signed out · ${time}` : t`Key rejected · ${time}`;
  }
  if (failure?.kind === 'limit_reached') {
    if (failure.resetAt === undefined || failure.resetAt === null) return t`Limit reached`;
    if (failure.resetAt > now) {
      const time = timeText(failure.resetAt);
      return t`Limit reached · resets ${time}`;
    }
  }
  return '';
}

export function toneOf(record: ProviderRecord, now: number = Date.now()): Tone {
  if (problemText(record, now) !== '') return 'bad';
  return record.status === 'untested' ? 'neutral' : 'ok';
}

/** The row whose badge stands for the record. */
export function logoEntry(record: ProviderRecord, list: ProviderList | null): { mono: string } | undefined {
  if (isSignIn(record)) return signInRow(list, record.kind) ?? catalogRow(list, record.kind);
  return catalogRow(list, record.kind);
}

export function capabilityLabel(ability: string): string {
  switch (ability) {
    case 'agent':
      return t`Agent`;
    case 'image':
      return t`Image`;
    case 'video':
      return t`Video`;
    case 'speech':
      return t`Speech`;
    default:
      return ability;
  }
}

/** Only addresses that can't take the person anywhere unexpected: HTTPS, or HTTP on this computer. */
export function isSafeUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol === 'https:') return true;
  return url.protocol === 'http:' && ['127.0.0.1', 'localhost', '[::1]'].includes(url.hostname);
}

export function roleTitle(role: string): string {
  switch (role) {
    case 'agent':
      return t`Agent work`;
    case 'image':
      return t`Image generation`;
    case 'media':
      return t`Video and speech`;
    default:
      return role;
  }
}

export function roleText(role: RoleName): string {
  switch (role) {
    case 'agent':
      return t`Runs the orvanta agent in Sessions. Agent CLIs you bring, like Claude Code, keep their own sign-in.`;
    case 'image':
      return t`Makes images any agent asks orvanta for, including Claude Code or Codex in a terminal.`;
    case 'media':
      return t`Optional. Used when an agent asks orvanta for a clip or a voice-over.`;
  }
}

export function shapeLabel(shape: string): string {
  switch (shape) {
    case '9:16':
      return t`9:16 · 1080×1920 · TikTok, Reels, Shorts`;
    case '1:1':
      return t`1:1 · 1080×1080`;
    case '16:9':
      return t`16:9 · 1920×1080`;
    default:
      return shape;
  }
}

const OWNERS: Record<string, string> = {
  openai: 'OpenAI',
  openrouter: 'OpenRouter',
  anthropic: 'Anthropic',
  'openai-codex': 'OpenAI',
  'github-copilot': 'GitHub',
  xai: 'xAI',
  'kimi-coding': 'Moonshot',
};

/** Who runs the plan behind a sign-in. */
export function signInOwner(kind: string, fallback: string): string {
  return OWNERS[kind] ?? fallback;
}

/** The warning that goes with an unofficial sign-in; empty for an official one. */
export function unofficialNote(row: SignInRow): string {
  if (!row.unofficial) return '';
  switch (row.id) {
    case 'anthropic':
      return t`Anthropic hasn’t approved plan sign-ins in other apps. orvanta signs in the way Claude Code does; Anthropic can refuse it at any time. An Anthropic API key always works.`;
    case 'openai-codex':
      return t`OpenAI hasn’t approved Codex sign-ins in other apps. orvanta signs in the way the Codex CLI does; OpenAI can refuse it at any time. Sign in with ChatGPT is the supported way in.`;
    case 'github-copilot':
      return t`GitHub hasn’t approved Copilot sign-ins in other apps. orvanta signs in the way an editor does; GitHub can refuse it at any time.`;
    case 'xai':
      return t`xAI hasn’t approved plan sign-ins in other apps; it can refuse this one at any time. An xAI API key always works.`;
    case 'kimi-coding':
      return t`Moonshot hasn’t approved Kimi Code sign-ins in other apps. orvanta signs in the way Kimi’s own CLI does; Moonshot can refuse it at any time.`;
    default: {
      const owner = row.name;
      return t`${owner} hasn’t approved this sign-in in other apps and can refuse it at any time.`;
    }
  }
}

// ---- plan sign-in progress

export interface SignInPrompt {
  id: string;
  message: string;
  placeholder: string;
  secret: boolean;
}

export type SignInProgress =
  | { state: 'intro' }
  | { state: 'starting' }
  | { state: 'waiting'; url: string; code: string; instructions: string; prompt: SignInPrompt | null; progress: string }
  | { state: 'done' }
  | { state: 'error'; code: string; message: string };

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** The progress after one sign-in event; events count only while the sign-in starts or waits. */
export function signInStep(progress: SignInProgress, event: SignInEvent): SignInProgress {
  if (progress.state !== 'starting' && progress.state !== 'waiting') return progress;
  const waiting =
    progress.state === 'waiting' ? progress : { state: 'waiting' as const, url: '', code: '', instructions: '', prompt: null, progress: '' };
  switch (event.kind) {
    case 'open_url':
      return { ...waiting, url: text(event.url), code: text(event.code), instructions: text(event.instructions) };
    case 'prompt':
      if (typeof event.id !== 'string') return progress;
      return {
        ...waiting,
        prompt: { id: event.id, message: text(event.message), placeholder: text(event.placeholder), secret: event.secret === true },
      };
    case 'progress':
      return { ...waiting, progress: text(event.message) };
    case 'done':
      return { state: 'done' };
    case 'error':
      return { state: 'error', code: typeof event.code === 'string' ? event.code : 'failed', message: text(event.message) };
    default:
      return progress;
  }
}

export function signInErrorText(code: string, message: string, rowHost: string): string {
  if (code === 'timeout') {
    return t`The browser didn’t come back to orvanta within 5 minutes, so the sign-in stopped. Nothing was saved. Try again, or use an API key instead.`;
  }
  if (code === 'expired') {
    return t`The code expired before it was approved, so the sign-in stopped. Nothing was saved. Try again, or use an API key instead.`;
  }
  const trimmed = message.trim();
  const said = trimmed.endsWith('.') ? trimmed : `${trimmed}.`;
  if (said === '.') {
    const host = rowHost !== '' ? rowHost : t`The provider’s page`;
    return t`${host} didn’t finish the sign-in. Nothing was saved.`;
  }
  return t`${said} Nothing was saved.`;
}

// ---- removal and sign-out results

export function removedText(name: string, cleared: readonly string[], cancelled: number): string {
  const who = name !== '' ? name : t`The provider`;
  const roles = rolesSentence(cleared);
  const gone = cleared.length > 0 ? t`${who} is gone from this computer; ${roles} has no provider now.` : t`${who} is gone from this computer.`;
  if (cancelled === 0) return gone;
  return `${gone} ${plural(cancelled, { one: '# image request was cancelled.', other: '# image requests were cancelled.' })}`;
}

export function signedOutText(name: string, cleared: readonly string[]): string {
  const who = name !== '' ? name : t`The sign-in`;
  const roles = rolesSentence(cleared);
  return cleared.length > 0 ? t`${who} is signed out on this computer; ${roles} has no provider now.` : t`${who} is signed out on this computer.`;
}

export function failureText(failure: Failure | null | undefined, fallback: string): string {
  return failure !== null && failure !== undefined && failure.message !== '' ? failure.message : fallback;
}

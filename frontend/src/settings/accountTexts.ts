// What the account settings say about failures, devices and command-line sign-in codes.
import { t } from '@lingui/core/macro';

import { ApiError } from '../account/api';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const offline = () => typeof navigator !== 'undefined' && navigator.onLine === false;

export function accountErrorText(failure: unknown): string {
  if (failure instanceof ApiError) {
    if (failure.status === 401) return t`Your session ended. Sign in again to continue.`;
    if (failure.status === 404) {
      return t`That account record is no longer available. It may have been removed from another device; reload to see the current list.`;
    }
    return t`The server could not complete this request. Try again.`;
  }
  return offline() ? t`You are offline. Reconnect and try again.` : t`Could not reach the server. Try again.`;
}

export function cliSignInErrorText(failure: unknown): string {
  if (!(failure instanceof ApiError)) {
    return offline()
      ? t`You are offline. Nothing was approved or changed. Reconnect and try again.`
      : t`Could not reach orvanta. Nothing was approved or changed. Try again.`;
  }
  const body = isObject(failure.body) ? failure.body : {};
  if (body.error === 'cli_request_not_found') {
    return t`No waiting sign-in has that code. Check the terminal and enter the code exactly as it shows it, for example WDJB-MJHT.`;
  }
  if (body.error === 'cli_request_expired') return t`This code expired. Run orvanta auth login --device again to get a new one.`;
  if (body.error === 'cli_request_decided') {
    const status = isObject(body.details) ? body.details.status : undefined;
    if (status === 'denied') return t`This code was denied. Run orvanta auth login --device again if you want to sign in.`;
    if (status === 'pending') return t`This code was just decided somewhere else. Look it up again.`;
    return t`This code was already used. Each code works once.`;
  }
  if (failure.status === 429) {
    return t`Too many codes tried. You can try 10 codes a minute. Wait a minute, then enter the code exactly as the terminal shows it.`;
  }
  return t`The server could not check this code. Nothing was approved. Try again.`;
}

export function deviceClientLabel(client: string): string {
  if (client === 'cli') return t`orvanta CLI`;
  if (client === 'desktop') return t`Desktop app`;
  return t`Web browser`;
}

const CLI_AGENT = /^orvanta-cli\/(\S+) \((\S+) (\S+);/;
const PLATFORMS: Record<string, string> = { darwin: 'macOS', win32: 'Windows', linux: 'Linux' };

export function userAgentLabel(userAgent: string | undefined | null, client: string): string {
  if (userAgent === undefined || userAgent === null || userAgent === '') return client === 'cli' ? t`orvanta CLI` : t`Unknown device`;
  const cli = CLI_AGENT.exec(userAgent);
  if (cli !== null) {
    const [, version, platform = '', arch] = cli;
    return `orvanta-cli ${version} · ${PLATFORMS[platform] ?? platform} ${arch}`;
  }
  if (userAgent.includes('Windows')) return 'orvanta desktop · Windows';
  if (userAgent.includes('Mac OS X') || userAgent.includes('Macintosh')) return 'orvanta desktop · macOS';
  return userAgent.slice(0, 80);
}

const CONSONANTS = /^[BCDFGHJKLMNPQRSTVWXZ]*$/;

/** The letters of a typed code: upper case, A–Z only, at most 8. */
export function codeLetters(text: string): string {
  return text.toUpperCase().replace(/[^A-Z]/g, '').slice(0, 8);
}

/** How the code field shows the letters. */
export function showCode(letters: string): string {
  return letters.length > 4 ? `${letters.slice(0, 4)}-${letters.slice(4)}` : letters;
}

/** Why a code can't be looked up, or undefined. */
export function codeProblem(letters: string): string | undefined {
  if (!CONSONANTS.test(letters)) return t`Codes use only the consonants B–Z (no vowels, digits or Y). Check the terminal.`;
  if (letters.length !== 8) return t`Enter all 8 letters of the code.`;
  return undefined;
}

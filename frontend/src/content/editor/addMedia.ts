// Adding files to a post: each is checked by its bytes, registered on the backend under an id
// chosen here (so a retry after a lost answer finds the same record instead of a second one),
// its place on this computer remembered, and then attached.
import { plural, t } from '@lingui/core/macro';

import { inspectFile, rememberOriginal } from '../../media/originals';
import { nameOf, type MediaName } from './mediaNames';

export interface ChosenFile {
  file: File;
  /** Where it is on this computer, when the desktop app read it from a path. */
  path?: string;
}

/** A file that was checked but not registered yet; its id stays the same on every try. */
export interface PendingRegistration {
  id: string;
  file: File;
  mimeType: string;
  sha256: string;
  path?: string;
}

export interface AddOutcome {
  added: { mediaId: string; fact: MediaName; file: File }[];
  /** Registrations that failed, kept for "Try again". */
  pending: PendingRegistration[];
  messages: string[];
}

export type Register = (body: Record<string, unknown>) => Promise<unknown>;

export interface AddContext {
  accountId: string;
  projectId: string;
  register: Register;
  /** Remembers where a file is; desktop only. */
  remember?: (mediaId: string, path: string) => Promise<void>;
}

export function skippedText(skipped: number, max: number): string {
  return max === 1
    ? t`This post holds one video, so ${plural(skipped, { one: '# file wasn’t', other: '# files weren’t' })} added.`
    : t`A post holds at most 10 files, so ${plural(skipped, { one: '# wasn’t', other: '# weren’t' })} added.`;
}

export const defaultRemember = (accountId: string, projectId: string) => (mediaId: string, path: string) =>
  rememberOriginal(accountId, projectId, mediaId, path);

async function registerOne(context: AddContext, one: PendingRegistration): Promise<{ mediaId: string; fact: MediaName }> {
  const record = await context.register({
    id: one.id,
    originalName: one.file.name,
    mimeType: one.mimeType,
    size: one.file.size,
    sha256: one.sha256,
  });
  const fact = { mimeType: one.mimeType, ...(nameOf(record) ?? { name: one.file.name, inLibrary: false }) };
  const id = typeof record === 'object' && record !== null && typeof (record as { id?: unknown }).id === 'string' ? (record as { id: string }).id : one.id;
  return { mediaId: id, fact };
}

/** Registers checked files (new ones or earlier failures again) and remembers their paths. */
export async function registerFiles(context: AddContext, pending: readonly PendingRegistration[]): Promise<AddOutcome> {
  const out: AddOutcome = { added: [], pending: [], messages: [] };
  let notRemembered = 0;
  for (const one of pending) {
    let registered: { mediaId: string; fact: MediaName };
    try {
      registered = await registerOne(context, one);
    } catch (e) {
      out.pending.push(one);
      out.messages.push(`${one.file.name}: ${registrationError(e)}`);
      continue;
    }
    if (one.path !== undefined && context.remember !== undefined) {
      try {
        await context.remember(registered.mediaId, one.path);
      } catch {
        notRemembered += 1;
      }
    }
    out.added.push({ ...registered, file: one.file });
  }
  if (out.pending.length > 0) {
    out.messages.push(out.pending.length === 1 ? t`Trying again won’t add it twice.` : t`Trying again won’t add them twice.`);
  }
  if (notRemembered > 0) {
    out.messages.push(
      notRemembered === 1
        ? t`orvanta couldn’t remember where that file is on this computer, so it may ask for it again later.`
        : t`orvanta couldn’t remember where those files are on this computer, so it may ask for them again later.`,
    );
  }
  return out;
}

function registrationError(e: unknown): string {
  if (typeof e === 'object' && e !== null) {
    const body = (e as { body?: unknown }).body;
    if (typeof body === 'object' && body !== null && typeof (body as { message?: unknown }).message === 'string') return (body as { message: string }).message;
    if (e instanceof Error && e.message !== '' && !e.message.startsWith('api_')) return e.message;
  }
  return t`The file could not be added. Check the connection and try again.`;
}

/** Takes as many files as there is room for, checks each and registers the good ones. */
export async function addFiles(context: AddContext, chosen: readonly ChosenFile[], room: number, max: number): Promise<AddOutcome> {
  const taken = chosen.slice(0, Math.max(0, room));
  const skipped = chosen.length - taken.length;
  const messages: string[] = [];
  if (skipped > 0) messages.push(skippedText(skipped, max));
  const checked: PendingRegistration[] = [];
  for (const one of taken) {
    try {
      const identity = await inspectFile(one.file);
      checked.push({ id: crypto.randomUUID(), file: identity.file, mimeType: identity.mimeType, sha256: identity.sha256, ...(one.path === undefined ? {} : { path: one.path }) });
    } catch (e) {
      messages.push(`${one.file.name}: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
  const outcome = await registerFiles(context, checked);
  return { ...outcome, messages: [...messages, ...outcome.messages] };
}

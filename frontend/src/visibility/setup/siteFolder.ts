// Choosing the site folder: the system's folder dialog, then the desktop's look at the folder
// (is it there, is it git, on which branch). What the field shows follows from the pick.
import { t } from '@lingui/core/macro';

import { errorText } from '../../lib/errorText';
import { invoke, isDesktop } from '../../lib/ipc';
import { visibilityCommands, visibilityErrorCode } from '../bridge';
import { readFolderFacts, type FolderFacts } from '../types';

/** The folder picked for the site, what the desktop found there, and why it can't be used. */
export interface SiteFolderPick {
  path: string | null;
  info: FolderFacts | null;
  error: string;
  busy: boolean;
  /** The dialog couldn't be shown: no folder was refused, so nothing stops the set-up. */
  dialogFailed?: boolean;
}

export const NO_PICK: SiteFolderPick = { path: null, info: null, error: '', busy: false };

/**
 * The pick of a folder that is already set, with the facts the desktop keeps of it, or why its
 * git couldn't be read.
 */
export function pickOf(path: string | null, info: FolderFacts | null, error = ''): SiteFolderPick {
  return { path, info: path === null ? null : info, error: path === null ? '' : error, busy: false };
}

type Inspect = (path: string) => Promise<unknown>;

/**
 * Looks at a chosen folder. A git folder whose git can't run is kept with its facts and the
 * reason; any other refusal keeps no folder, only the reason.
 */
export async function inspectSiteFolder(path: string, inspect: Inspect = visibilityCommands.folderInspect): Promise<SiteFolderPick> {
  try {
    const info = readFolderFacts(await inspect(path));
    return { path, info: info ?? { exists: false, git: false }, error: '', busy: false };
  } catch (e) {
    const message = errorText(e);
    if (visibilityErrorCode(e) === 'git_unavailable') {
      return { path, info: { exists: true, git: false, gitError: message }, error: message, busy: false };
    }
    return { path: null, info: null, error: message, busy: false };
  }
}

type Dialog = () => Promise<unknown>;

const folderDialog: Dialog = () =>
  invoke<unknown>('plugin:dialog|open', {
    options: { title: t`Choose your site folder`, multiple: false, directory: true },
  });

/**
 * The system's folder dialog, then a look at the chosen folder. Null when nothing was chosen.
 * When the dialog can't be shown, its sentence is the pick's error and no folder is kept.
 */
export async function pickSiteFolder(dialog: Dialog = folderDialog, inspect?: Inspect): Promise<SiteFolderPick | null> {
  if (!isDesktop()) return { ...NO_PICK, error: t`Choosing a folder needs the desktop app.`, dialogFailed: true };
  let chosen: unknown;
  try {
    chosen = await dialog();
  } catch (e) {
    return { ...NO_PICK, error: errorText(e), dialogFailed: true };
  }
  if (typeof chosen !== 'string' || chosen === '') return null;
  return inspectSiteFolder(chosen, inspect);
}

export type FolderBadge = { text: string; tone: 'ok' | 'neutral' } | null;

/** The badge beside a chosen folder. */
export function folderBadge(pick: SiteFolderPick): FolderBadge {
  const info = pick.info;
  if (pick.path === null || info === null || !info.exists) return null;
  if (info.git) {
    const branch = info.branch;
    return { text: branch === undefined ? t`Git` : t`Git · ${branch}`, tone: 'ok' };
  }
  return { text: t`Not a git folder`, tone: 'neutral' };
}

/** The line under the field; `error` when it tells what went wrong. */
export function folderHint(pick: SiteFolderPick): { text: string; error: boolean } {
  if (pick.error !== '') return { text: pick.error, error: true };
  const info = pick.info;
  if (pick.path === null) return { text: t`The folder on this computer that holds your site’s source. Without it, audits only report.`, error: false };
  if (info === null) return { text: '', error: false };
  if (!info.exists) {
    return { text: t`This folder isn’t there anymore. Choose it again, or remove it to keep auditing as report only.`, error: true };
  }
  if (info.git) {
    const branch = info.branch;
    return {
      text:
        branch === undefined
          ? t`A git folder. Accepted changes go on a new branch; your current branch stays as it is.`
          : t`A git folder, on ${branch}. Accepted changes go on a new branch; your current branch stays as it is.`,
      error: false,
    };
  }
  return { text: t`Not a git folder. Accepted changes are written into it; orvanta keeps the originals so you can undo each one.`, error: false };
}

/** Whether the set-up must stop at the folder: it was refused and nothing is kept, or it is still being looked at. */
export function folderBlocks(pick: SiteFolderPick): boolean {
  return pick.busy || (pick.error !== '' && pick.path === null && pick.dialogFailed !== true);
}

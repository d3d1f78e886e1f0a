// The originals of media on this computer, as every media screen reaches them: checked files,
// reads from a path or the file dialog, and the remembered path per account, project and media.
import { forgetMediaFile, mediaFilePath, rememberMediaFile } from '../db/localDb';
import { isDesktop } from '../lib/ipc';
import {
  FileDialogRefusedError,
  findMediaOriginal,
  identifyMediaFile,
  pickMediaFile,
  readLocalMediaFile,
  verifyMediaFile,
  type MediaIdentity,
  type MediaRecord,
  type OriginalIssue,
} from './mediaFiles';

export type { MediaIdentity, MediaRecord, OriginalIssue };

/** The file's type by its signature and the fingerprint of all its bytes. */
export function inspectFile(file: File): Promise<MediaIdentity> {
  return identifyMediaFile(file);
}

/** The file when its size, type and fingerprint are the media's; else the different-file error. */
export function verifyOriginal(file: File, media: Pick<MediaRecord, 'size' | 'mimeType' | 'sha256'>): Promise<File> {
  return verifyMediaFile(file, media);
}

export function readOriginalAt(path: string, expectedSize?: number): Promise<File> {
  return readLocalMediaFile(path, expectedSize);
}

/** The system's file dialog (desktop only; undefined when cancelled or in a browser). */
export function pickOriginal(startPath?: string): Promise<{ file: File; path: string } | undefined> {
  return pickMediaFile(startPath);
}

/**
 * The system's file dialog, or the page's own file field where no dialog answers (a plain browser,
 * or browser mode without a chooser or a display): `openField` opens that field, whose file then
 * comes through its own change handler, with no path to remember. Undefined when cancelled or
 * handed to the field; a file the dialog chose but that can't be read is an error.
 */
export async function pickOriginalOrField(openField: () => void, startPath?: string): Promise<{ file: File; path: string } | undefined> {
  if (!isDesktop()) {
    openField();
    return undefined;
  }
  try {
    return await pickMediaFile(startPath);
  } catch (e) {
    if (!(e instanceof FileDialogRefusedError)) throw e;
    openField();
    return undefined;
  }
}

export function rememberOriginal(accountId: string, projectId: string, mediaId: string, path: string): Promise<void> {
  return rememberMediaFile(accountId, projectId, mediaId, path);
}

export function lookupOriginal(accountId: string, projectId: string, mediaId: string): Promise<string | undefined> {
  return mediaFilePath(accountId, projectId, mediaId);
}

export async function readRememberedOriginal(accountId: string, media: MediaRecord): Promise<{ file?: File; issue?: OriginalIssue }> {
  try {
    return await findMediaOriginal(accountId, media);
  } catch {
    // The local database itself could not be read: the same to the person as a missing file.
    return { issue: 'unavailable' };
  }
}

export function forgetOriginal(accountId: string, projectId: string, mediaId: string): Promise<void> {
  return forgetMediaFile(accountId, projectId, mediaId);
}

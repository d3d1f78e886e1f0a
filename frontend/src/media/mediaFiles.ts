// The originals of media records on this computer: which files count as media (by their bytes,
// not their names), how a file is identified and checked against a record, and how it is read
// from a path or picked with the system's file dialog.
import { t } from '@lingui/core/macro';

import { mediaFilePath } from '../db/localDb';
import { invoke, isDesktop } from '../lib/ipc';

export const MAX_MEDIA_BYTES = 64 * 1024 * 1024;
export const mediaTypes = ['image/jpeg', 'image/png', 'image/webp', 'video/mp4', 'video/webm'] as const;
export type MediaType = (typeof mediaTypes)[number];

export interface MediaRecord {
  id: string;
  projectId: string;
  size: number;
  mimeType: string;
  sha256: string;
}

export interface MediaIdentity {
  file: File;
  mimeType: MediaType;
  sha256: string;
}

function refusalText(cause: unknown): string | undefined {
  if (typeof cause === 'string') return cause !== '' ? cause : undefined;
  const message = typeof cause === 'object' && cause !== null ? (cause as { message?: unknown }).message : undefined;
  return typeof message === 'string' && message !== '' ? message : undefined;
}

/** The system's file dialog could not be shown (browser mode without a chooser or a display). */
export class FileDialogRefusedError extends Error {
  constructor(cause: unknown) {
    super(refusalText(cause) ?? t`The file dialog could not be opened.`);
    this.name = 'FileDialogRefusedError';
  }
}

export class MediaFileChangedError extends Error {
  constructor() {
    super(t`This is a different file. The saved media identity was not changed; locate the original file.`);
    this.name = 'MediaFileChangedError';
  }
}

const ascii = (bytes: Uint8Array, from: number, length: number) => String.fromCharCode(...bytes.subarray(from, from + length));
const startsWith = (bytes: Uint8Array, prefix: readonly number[], at = 0) => prefix.every((b, i) => bytes[at + i] === b);

// Brands of the ISO media family that a video/mp4 file carries. QuickTime ("qt  ") and the
// image formats of the same box layout (HEIF, AVIF) share the "ftyp" box but aren't MP4 video.
const MP4_BRANDS = new Set([
  'isom', 'iso2', 'iso3', 'iso4', 'iso5', 'iso6', 'iso7', 'iso8', 'iso9',
  'mp41', 'mp42', 'mp71', 'avc1', 'dash', 'M4V ', 'msnv', 'cmfc', 'cmf2', '3gp4', '3gp5', '3gp6',
]);
const IMAGE_BRANDS = new Set(['heic', 'heix', 'hevc', 'hevx', 'heim', 'heis', 'mif1', 'msf1', 'avif', 'avis', 'qt  ']);

function isMp4(bytes: Uint8Array): boolean {
  if (bytes.length < 12 || ascii(bytes, 4, 4) !== 'ftyp') return false;
  const major = ascii(bytes, 8, 4);
  if (IMAGE_BRANDS.has(major)) return false;
  if (MP4_BRANDS.has(major)) return true;
  const boxSize = ((bytes[0]! << 24) >>> 0) + (bytes[1]! << 16) + (bytes[2]! << 8) + bytes[3]!;
  const end = Math.min(bytes.length, boxSize);
  for (let at = 16; at + 4 <= end; at += 4) if (MP4_BRANDS.has(ascii(bytes, at, 4))) return true;
  return false;
}

/** An EBML variable-length number at `at`: its value and length (marker bit dropped when `strip`). */
function vint(bytes: Uint8Array, at: number, strip: boolean): { value: number; length: number } | undefined {
  const first = bytes[at];
  if (first === undefined || first === 0) return undefined;
  let length = 1;
  while (length <= 8 && (first & (0x80 >> (length - 1))) === 0) length++;
  if (length > 8 || at + length > bytes.length) return undefined;
  let value = strip ? first & (0xff >> length) : first;
  for (let i = 1; i < length; i++) value = value * 256 + bytes[at + i]!;
  return { value, length };
}

function isWebm(bytes: Uint8Array): boolean {
  if (!startsWith(bytes, [0x1a, 0x45, 0xdf, 0xa3])) return false;
  const size = vint(bytes, 4, true);
  if (size === undefined) return false;
  const start = 4 + size.length;
  const end = Math.min(bytes.length, start + size.value);
  for (let at = start; at < end; ) {
    const id = vint(bytes, at, false);
    if (id === undefined) return false;
    const length = vint(bytes, at + id.length, true);
    if (length === undefined) return false;
    const data = at + id.length + length.length;
    if (id.value === 0x4282) return ascii(bytes, data, length.value).replace(/\0+$/, '') === 'webm';
    at = data + length.value;
  }
  return false;
}

/** The media type that a file's leading bytes show, or undefined. */
export function detectMediaType(bytes: Uint8Array): MediaType | undefined {
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (bytes.length >= 12 && ascii(bytes, 0, 4) === 'RIFF' && ascii(bytes, 8, 4) === 'WEBP') return 'image/webp';
  if (isMp4(bytes)) return 'video/mp4';
  if (isWebm(bytes)) return 'video/webm';
  return undefined;
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as BufferSource);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

export async function identifyMediaFile(file: File): Promise<MediaIdentity> {
  if (file.size <= 0 || file.size > MAX_MEDIA_BYTES) throw new Error(t`Choose a nonempty file no larger than 64 MiB.`);
  const bytes = new Uint8Array(await file.arrayBuffer());
  const mimeType = detectMediaType(bytes);
  if (mimeType === undefined || (file.type !== '' && file.type !== 'application/octet-stream' && file.type !== mimeType)) {
    throw new Error(t`Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.`);
  }
  const sha256 = await sha256Hex(bytes);
  const labelled = file.type === mimeType ? file : new File([bytes], file.name, { type: mimeType, lastModified: file.lastModified });
  return { file: labelled, mimeType, sha256 };
}

export async function verifyMediaFile(file: File, record: Pick<MediaRecord, 'size' | 'mimeType' | 'sha256'>): Promise<File> {
  if (file.size !== record.size) throw new MediaFileChangedError();
  const identity = await identifyMediaFile(file);
  if (identity.mimeType !== record.mimeType || identity.sha256 !== record.sha256) throw new MediaFileChangedError();
  return identity.file;
}

interface FileStatus {
  isFile?: boolean;
  size?: number;
  mtime?: number | null;
}

export async function readLocalMediaFile(path: string, expectedSize?: number): Promise<File> {
  const status = await invoke<FileStatus>('plugin:fs|stat', { path });
  const size = status.size ?? 0;
  if (status.isFile !== true || size <= 0 || size > MAX_MEDIA_BYTES || (expectedSize !== undefined && size !== expectedSize)) {
    throw new Error(t`The selected file is missing, empty, too large, or has a different size.`);
  }
  const buffer = await invoke<ArrayBuffer>('plugin:fs|read_file', { path });
  const bytes = new Uint8Array(buffer);
  if (bytes.byteLength !== size) throw new Error(t`The selected file changed while it was being read.`);
  const name = path.split(/[/\\]/).filter((part) => part !== '').at(-1) ?? 'media';
  return new File([bytes], name, { type: detectMediaType(bytes) ?? '', lastModified: status.mtime ?? Date.now() });
}

export async function pickMediaFile(defaultPath?: string): Promise<{ file: File; path: string } | undefined> {
  if (!isDesktop()) return undefined;
  let path: string | null;
  try {
    path = await invoke<string | null>('plugin:dialog|open', {
      options: {
        title: t`Choose an original media file`,
        multiple: false,
        directory: false,
        ...(defaultPath === undefined ? {} : { defaultPath }),
        filters: [{ name: t`Images and video`, extensions: ['jpg', 'jpeg', 'png', 'webp', 'mp4', 'webm'] }],
      },
    });
  } catch (e) {
    throw new FileDialogRefusedError(e);
  }
  if (typeof path !== 'string' || path === '') return undefined;
  return { file: await readLocalMediaFile(path), path };
}

export type OriginalIssue = 'not_saved' | 'changed' | 'unavailable';

export async function findMediaOriginal(accountId: string, record: MediaRecord): Promise<{ file?: File; issue?: OriginalIssue }> {
  const path = await mediaFilePath(accountId, record.projectId, record.id);
  if (path === undefined) return { issue: 'not_saved' };
  try {
    const file = await readLocalMediaFile(path, record.size);
    return { file: await verifyMediaFile(file, record) };
  } catch (e) {
    return { issue: e instanceof MediaFileChangedError ? 'changed' : 'unavailable' };
  }
}

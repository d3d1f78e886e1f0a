// Adding a file to the project's Assets: the one import draft, from the chosen file through the
// registration by a client-chosen id to the upload of its bytes. Registration is idempotent by
// that id, so a try whose answer was lost is found again by reading the asset back.
import { t } from '@lingui/core/macro';

import { isAbortError } from '../lib/abort';
import { inspectFile } from '../media/originals';
import { assetErrorText } from '../media/assetErrorText';
import { assetOf, type Asset } from './assetRecord';

export const NAME_MAX = 120;

export interface Registration {
  id: string;
  originalName: string;
  name: string;
  mimeType: string;
  size: number;
  sha256: string;
}

export interface ImportDraft {
  key: string;
  projectId: string;
  id: string;
  name: string;
  file?: File | undefined;
  filePath?: string | undefined;
  fileHash?: string | undefined;
  mimeType?: string | undefined;
  asset?: Asset | undefined;
  registration?: Registration | undefined;
  /** The import continues the transfer of an asset already registered. */
  resuming: boolean;
  busy: boolean;
  error: string;
  [field: string]: unknown;
}

export type Requester = <T = unknown>(path: string, options?: { method?: string; body?: BodyInit | null; headers?: HeadersInit }) => Promise<T>;

export interface ImportDeps {
  draft: () => ImportDraft | null;
  setDraft: (update: ImportDraft | null | ((latest: ImportDraft | null) => ImportDraft | null)) => void;
  remember: (asset: Asset) => void;
  invalidate: () => void;
  request: Requester;
  paused: () => boolean;
  /** Remembers where the original is on this computer (desktop; a no-op in a browser). */
  rememberPath: (projectId: string, mediaId: string, path: string) => Promise<void>;
  setNotice: (text: string) => void;
  newId?: () => string;
}

/** Code points, as the backend counts them. */
export const codePoints = (text: string) => [...text].length;

export function nameFits(name: string): boolean {
  const n = codePoints(name.trim());
  return n >= 1 && n <= NAME_MAX;
}

/** Clean: nothing a discard would lose. */
export function draftIsClean(draft: ImportDraft): boolean {
  if (draft.busy || draft.error !== '' || draft.file !== undefined || draft.registration !== undefined) return false;
  return draft.asset === undefined ? draft.name === '' : draft.name === draft.asset.name;
}

function refusedOutright(failure: unknown): boolean {
  const status = (failure as { status?: unknown } | null)?.status;
  return status === 400 || status === 422;
}

/**
 * Registers an asset under the body's id. When the answer fails, the asset is read back: an
 * earlier try may have made it, and it counts when it is this very file of this project.
 */
export async function registerWithReadBack(request: Requester, projectId: string, body: Registration & { sessionId?: string }): Promise<Asset> {
  try {
    return assetOf(await request(`/projects/${encodeURIComponent(projectId)}/assets`, { method: 'POST', body: JSON.stringify(body) }));
  } catch (failure) {
    if (isAbortError(failure)) throw failure;
    let found: Asset | undefined;
    try {
      found = assetOf(await request(`/assets/${encodeURIComponent(body.id)}`));
    } catch {
      found = undefined;
    }
    if (found !== undefined && found.projectId === projectId && found.sha256 === body.sha256 && found.size === body.size) return found;
    throw failure;
  }
}

export function newImportDraft(projectId: string, asset: Asset | undefined, newId: () => string): ImportDraft {
  return {
    key: newId(),
    projectId,
    id: asset?.id ?? newId(),
    name: asset?.name ?? '',
    ...(asset === undefined ? {} : { asset }),
    resuming: asset !== undefined,
    busy: false,
    error: '',
  };
}

/**
 * The import operations over the asset context. Every step checks, after each answer, that the
 * draft is still the one it started with and the session hasn't paused; otherwise it drops the
 * answer.
 */
export class ImportFlow {
  private readonly deps: ImportDeps;
  private generation = 0;

  constructor(deps: ImportDeps) {
    this.deps = deps;
  }

  private newId(): string {
    return this.deps.newId?.() ?? crypto.randomUUID();
  }

  /** A guard for one step: false once the draft changed under it or the session paused. */
  private step(): () => boolean {
    const noted = ++this.generation;
    const key = this.deps.draft()?.key;
    return () => this.generation === noted && !this.deps.paused() && this.deps.draft()?.key === key;
  }

  private patch(change: Partial<ImportDraft>): void {
    this.deps.setDraft((latest) => (latest === null ? null : { ...latest, ...change }));
  }

  beginImport(projectId: string, asset?: Asset): void {
    this.generation++;
    this.deps.setDraft(newImportDraft(projectId, asset, () => this.newId()));
  }

  discardImport(): void {
    this.generation++;
    this.deps.setDraft(null);
  }

  setName(name: string): void {
    const draft = this.deps.draft();
    // A sent registration fixed the name: a retry must send the same body.
    if (draft === null || draft.busy || draft.asset !== undefined || draft.resuming || draft.registration !== undefined) return;
    this.patch({ name, error: '' });
  }

  async chooseFile(file: File, path?: string): Promise<void> {
    const draft = this.deps.draft();
    if (draft === null || draft.busy || this.deps.paused()) return;
    if (draft.registration !== undefined && draft.asset === undefined) return;
    const current = this.step();
    this.patch({ busy: true, error: '' });
    try {
      const identity = await inspectFile(file);
      if (!current()) return;
      const asset = draft.asset;
      if (asset !== undefined && (asset.sha256 !== identity.sha256 || asset.size !== identity.file.size || asset.mimeType !== identity.mimeType)) {
        this.patch({
          busy: false,
          error: t`This is a different file. Select the original to resume, or import it with a new immutable identity.`,
        });
        return;
      }
      if (asset !== undefined && path !== undefined) await this.deps.rememberPath(asset.projectId, asset.id, path).catch(() => undefined);
      if (!current()) return;
      const name = asset?.name ?? (draft.name.trim() !== '' ? draft.name : file.name);
      this.deps.setDraft((latest) =>
        latest === null
          ? null
          : {
              ...latest,
              file: identity.file,
              ...(path === undefined ? { filePath: undefined } : { filePath: path }),
              fileHash: identity.sha256,
              mimeType: identity.mimeType,
              name,
              busy: false,
              error: '',
            },
      );
    } catch (e) {
      if (current()) this.patch({ busy: false, error: assetErrorText(e) });
    }
  }

  /** Registers the file under the draft's id; a retry sends the very body of the first try. */
  async register(): Promise<Asset | undefined> {
    const draft = this.deps.draft();
    if (draft === null || draft.file === undefined || draft.fileHash === undefined || draft.asset !== undefined) return;
    if (draft.busy || this.deps.paused()) return;
    let body = draft.registration;
    if (body === undefined) {
      // The name is checked before the body is made: a body is only ever built of a name that
      // can pass, so a retry never resends one the backend must refuse.
      if (!nameFits(draft.name)) {
        this.patch({ error: t`Use an asset name of 1–120 characters.` });
        return;
      }
      body = {
        id: draft.id,
        originalName: draft.file.name,
        name: draft.name.trim(),
        mimeType: draft.mimeType ?? draft.file.type,
        size: draft.file.size,
        sha256: draft.fileHash,
      };
    }
    const sent = body;
    const current = this.step();
    this.patch({ registration: sent, busy: true, error: '' });
    let asset: Asset;
    try {
      asset = await registerWithReadBack(this.deps.request, draft.projectId, sent);
    } catch (failure) {
      if (!current() || isAbortError(failure)) return;
      // A body the backend refused created nothing: let the person change it and try afresh.
      this.patch({ busy: false, error: assetErrorText(failure), ...(refusedOutright(failure) ? { registration: undefined } : {}) });
      return;
    }
    if (!current()) return;
    if (draft.filePath !== undefined) await this.deps.rememberPath(asset.projectId, asset.id, draft.filePath).catch(() => undefined);
    if (!current()) return;
    this.deps.remember(asset);
    this.deps.invalidate();
    this.patch({ asset, name: asset.name, busy: false, error: '' });
    return asset;
  }

  async upload(): Promise<Asset | undefined> {
    const draft = this.deps.draft();
    if (draft === null || draft.asset === undefined || draft.file === undefined || draft.busy || this.deps.paused()) return;
    const id = draft.asset.id;
    const current = this.step();
    this.patch({ busy: true, error: '' });
    try {
      let asset = assetOf(await this.deps.request(`/assets/${encodeURIComponent(id)}`));
      if (!current()) return;
      if (asset.state !== 'accessible') {
        await this.deps.request(`/media/${encodeURIComponent(id)}/file?version=${asset.mediaVersion}`, {
          method: 'PUT',
          body: draft.file,
          headers: { 'Content-Type': asset.mimeType },
        });
        if (!current()) return;
        asset = assetOf(await this.deps.request(`/assets/${encodeURIComponent(id)}`));
        if (!current()) return;
      }
      this.deps.remember(asset);
      this.deps.invalidate();
      this.deps.setDraft(null);
      this.deps.setNotice(t`“${asset.name}” is backend accessible. Review is still separate from publishing.`);
      return asset;
    } catch (e) {
      if (current() && !isAbortError(e)) this.patch({ busy: false, error: assetErrorText(e) });
    }
  }

  /** Reads the registered asset again (its transfer state). */
  async refreshAsset(): Promise<void> {
    const draft = this.deps.draft();
    if (draft?.asset === undefined || draft.busy || this.deps.paused()) return;
    const current = this.step();
    this.patch({ busy: true, error: '' });
    try {
      const asset = assetOf(await this.deps.request(`/assets/${encodeURIComponent(draft.asset.id)}`));
      if (!current()) return;
      this.deps.remember(asset);
      this.patch({ asset, busy: false });
    } catch (e) {
      if (current() && !isAbortError(e)) this.patch({ busy: false, error: assetErrorText(e) });
    }
  }
}

// Keeping what an agent showed in a session: the view's file (a page as its picture) becomes an
// asset of the project, optionally the media of a new draft post, and the session records it.
import { t } from '@lingui/core/macro';

import { inspectFile } from '../media/originals';
import { beginPageSave } from '../sessions/pageSaves';
import type { SavedResult } from '../sessions/client';
import type { Asset } from './assetRecord';
import { nameFits, registerWithReadBack, type Registration, type Requester } from './importFlow';

export interface SavedViewTarget {
  sessionId: string;
  userId: string;
  projectId: string;
  viewId: string;
  kind: 'page' | 'image' | 'video';
  title: string;
  /** The view's `updatedAt` as exported: the version the session records. */
  updatedAt: number;
  /** The position of one image of an image set. */
  item?: number | null;
}

export interface SaveViewDeps {
  request: Requester;
  exportPage: (sessionId: string, viewId: string) => Promise<unknown>;
  viewFile: (sessionId: string, viewId: string, item: number | null) => Promise<unknown>;
  recordSaved: (target: SavedViewTarget, assetId: string, title: string, contentId: string | null) => Promise<SavedResult>;
  newId?: () => string;
}

export interface SaveViewOutcome {
  asset: Asset;
  contentId: string | null;
  /** The draft post could not be made; the asset was kept and recorded all the same. */
  draftError?: unknown;
}

const EXTENSIONS: Record<string, string> = {
  'image/jpeg': 'jpg',
  'image/png': 'png',
  'image/webp': 'webp',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
};

/** A file name of the view's title: path separators and control characters out, 80 characters at most. */
export function viewFileName(title: string, mimeType: string): string {
  // eslint-disable-next-line no-control-regex
  const base = [...title.replace(/[\u0000-\u001f\u007f/\\:*?"<>|]+/g, ' ').replace(/\s+/g, ' ').trim()].slice(0, 80).join('').trim();
  return `${base === '' ? 'view' : base}.${EXTENSIONS[mimeType] ?? 'bin'}`;
}

/**
 * Saves the view. `prior` is the registration of an earlier try of this same save: it is sent
 * again when the bytes and name are the same, so a try whose answer was lost never makes a
 * second asset. `onRegistration` hears the body before it is sent.
 */
export async function saveViewToProject(
  deps: SaveViewDeps,
  target: SavedViewTarget,
  options: {
    name: string;
    withDraft: boolean;
    /** The same on every try of one save, so a retry never makes a second draft. */
    draftMutationId?: string;
    prior?: Registration | undefined;
    onRegistration?: (body: Registration) => void;
  },
): Promise<SaveViewOutcome> {
  const end = beginPageSave();
  try {
    const name = options.name.trim();
    if (!nameFits(name)) throw new Error(t`Use an asset name of 1–120 characters.`);
    const bytes =
      target.kind === 'page'
        ? await deps.exportPage(target.sessionId, target.viewId)
        : await deps.viewFile(target.sessionId, target.viewId, target.item ?? null);
    // Checked by its tag: bytes may come from another realm than this script's ArrayBuffer.
    if (Object.prototype.toString.call(bytes) !== '[object ArrayBuffer]') throw new Error(t`This view’s file could not be read. Try again.`);
    const identity = await inspectFile(new File([bytes as ArrayBuffer], 'view'));
    const prior = options.prior;
    const body: Registration =
      prior !== undefined && prior.sha256 === identity.sha256 && prior.size === identity.file.size && prior.name === name
        ? prior
        : {
            id: deps.newId?.() ?? crypto.randomUUID(),
            originalName: viewFileName(target.title, identity.mimeType),
            name,
            mimeType: identity.mimeType,
            size: identity.file.size,
            sha256: identity.sha256,
          };
    options.onRegistration?.(body);
    let asset = await registerWithReadBack(deps.request, target.projectId, { ...body, sessionId: target.sessionId });
    if (asset.state !== 'accessible') {
      await deps.request(`/media/${encodeURIComponent(asset.id)}/file?version=${asset.mediaVersion}`, {
        method: 'PUT',
        body: identity.file,
        headers: { 'Content-Type': identity.mimeType },
      });
      asset = { ...asset, state: 'accessible' };
    }
    let contentId: string | null = null;
    let draftError: unknown;
    if (options.withDraft) {
      try {
        contentId = await makeDraft(deps, target, asset, options.draftMutationId ?? deps.newId?.() ?? crypto.randomUUID());
      } catch (e) {
        draftError = e;
      }
    }
    await deps.recordSaved(target, asset.id, asset.name, contentId);
    return draftError === undefined ? { asset, contentId } : { asset, contentId, draftError };
  } finally {
    end();
  }
}

async function makeDraft(deps: SaveViewDeps, target: SavedViewTarget, asset: Asset, mutationId: string): Promise<string> {
  const answer = await deps.request<{ id?: unknown } | null>(`/projects/${encodeURIComponent(target.projectId)}/content`, {
    method: 'POST',
    body: JSON.stringify({
      internalTitle: asset.name,
      variants: { shared: { body: '', media: [{ mediaId: asset.id, altText: '' }] } },
      mutationId,
      sessionId: target.sessionId,
    }),
  });
  if (typeof answer?.id !== 'string') throw new Error(t`orvanta sent an answer this app can’t read.`);
  return answer.id;
}

// A media file shown as what it is: the stored copy when the backend holds it, else the original
// on this computer. The detailed form adds what the person can do about a file that isn't there.
import { t } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useCallback, useRef, useState } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { isDesktop } from '../lib/ipc';
import { useRequest } from '../lib/useRequest';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { assetErrorText } from './assetErrorText';
import { mediaDetailsOf, type MediaDetails } from './mediaRecord';
import { retryAtLabel } from './mediaFacts';
import { pickOriginalOrField, readRememberedOriginal, rememberOriginal, verifyOriginal, type OriginalIssue } from './originals';
import { sizeLabel } from './sizeLabel';
import { uploadLabel, useUploadEntry, useUploadRegistry } from './uploads';

export type ShownFrom = 'storage' | 'computer' | 'memory';

interface Loaded {
  media: MediaDetails;
  blob: Blob | undefined;
  from: ShownFrom | undefined;
  issue: OriginalIssue | undefined;
}

export interface MediaPreviewProps {
  mediaId: string;
  /** Adds the facts, the recovery actions and the accessibility text. */
  detailed?: boolean;
  altText?: string;
  /** Offered for media not in Assets. */
  onAddToAssets?: (media: MediaDetails) => void;
  /** The name the library gives the file, when it is an asset. */
  assetName?: string;
}

/** Why the remembered original can't be shown. */
function issueText(issue: OriginalIssue | undefined): string {
  if (issue === 'changed') return t`The saved path now points to different bytes. Locate the original file; the media identity remains unchanged.`;
  if (issue === 'not_saved') return t`No local original is saved for this account and device. Locate the original file to preview it.`;
  return t`The saved file is missing or desktop permission needs renewal. Locate the original file to recover it.`;
}

/**
 * Points a picture or video at a blob for as long as the element shows it; the address is made
 * for the element and let go with it, so no blob outlives the view.
 */
export function useBlobSource(blob: Blob | undefined) {
  return useCallback(
    (element: HTMLImageElement | HTMLVideoElement | null) => {
      if (element === null || blob === undefined) return;
      const url = URL.createObjectURL(blob);
      element.src = url;
      return () => URL.revokeObjectURL(url);
    },
    [blob],
  );
}

export function MediaPreview({ mediaId, detailed = false, altText, onAddToAssets, assetName }: MediaPreviewProps) {
  const { t } = useLingui();
  const { request, session, paused } = useProjectWorkspace();
  const registry = useUploadRegistry();
  const entry = useUploadEntry(mediaId);
  const [chosen, setChosen] = useState<{ file: File; from: ShownFrom }>();
  const [localError, setLocalError] = useState('');
  // Where no file dialog answers, the original comes through this field (and no path is kept).
  const fileField = useRef<HTMLInputElement>(null);
  const accountId = session.user.id;
  const done = entry?.state === 'done';

  const load = useRequest<Loaded>(paused ? null : `${mediaId}:${done ? 'done' : 'open'}`, async (signal) => {
    const media = mediaDetailsOf(await request(`/media/${encodeURIComponent(mediaId)}`, { signal }));
    if (media.state === 'accessible') {
      const blob = await request<Blob>(`/media/${encodeURIComponent(mediaId)}/file`, { signal, responseType: 'blob' });
      return { media, blob, from: 'storage', issue: undefined };
    }
    const kept = registry.keptFile(mediaId);
    if (kept !== undefined) return { media, blob: kept, from: 'memory', issue: undefined };
    if (!isDesktop()) return { media, blob: undefined, from: undefined, issue: undefined };
    const original = await readRememberedOriginal(accountId, media);
    return { media, blob: original.file, from: original.file === undefined ? undefined : 'computer', issue: original.issue };
  });

  const data = load.data;
  const blob = chosen?.file ?? data?.blob;
  const from = chosen?.from ?? data?.from;
  const source = useBlobSource(blob);
  const [brokenBlob, setBrokenBlob] = useState<Blob>();
  const broken = blob !== undefined && brokenBlob === blob;
  const setBroken = () => setBrokenBlob(blob);

  if (load.error !== null && data === undefined) {
    return (
      <Notice tone="bad" data-media-preview="" action={<Button size="small" onClick={load.reload}>{t`Check again`}</Button>}>
        {assetErrorText(load.error)}
      </Notice>
    );
  }
  if (data === undefined) return <Skeleton className="aspect-video w-full" />;
  const media = data.media;
  const isVideo = media.mimeType.startsWith('video/');

  const locate = async () => {
    setLocalError('');
    try {
      const picked = await pickOriginalOrField(() => fileField.current?.click());
      if (picked === undefined) return;
      const file = await verifyOriginal(picked.file, media);
      await rememberOriginal(accountId, media.projectId, media.id, picked.path);
      setChosen({ file, from: 'computer' });
    } catch (e) {
      setLocalError(assetErrorText(e));
    }
  };
  const chooseInBrowser = async (file: File) => {
    setLocalError('');
    try {
      const verified = await verifyOriginal(file, media);
      registry.keepChosenFile(accountId, media.id, verified);
      setChosen({ file: verified, from: 'memory' });
    } catch (e) {
      setLocalError(assetErrorText(e));
    }
  };
  const showOriginal = async () => {
    setLocalError('');
    const original = await readRememberedOriginal(accountId, media);
    if (original.file !== undefined) setChosen({ file: original.file, from: 'computer' });
    else setLocalError(issueText(original.issue));
  };
  const picture =
    blob === undefined ? (
      <div data-media-missing="" className="flex aspect-video w-full items-center justify-center rounded-md bg-sunk text-[13px] text-muted">
        {t`Not uploaded yet`}
      </div>
    ) : broken ? (
      <Notice tone="warn" data-media-broken="">
        {isVideo
          ? t`This video can’t play here. Choose the original again, or use an MP4 or WebM file.`
          : t`This image can’t be shown. Choose the original file again, or add a new copy.`}
      </Notice>
    ) : isVideo ? (
      <video data-media-video="" ref={source} controls muted preload="metadata" className="max-h-[60vh] w-full rounded-md bg-black" onError={setBroken} />
    ) : (
      <img data-media-image="" ref={source} alt={altText ?? media.originalName} className="max-h-[60vh] w-full rounded-md object-contain" onError={setBroken} />
    );

  if (!detailed) return <div data-media-preview="">{picture}</div>;

  const inAssets = media.inLibrary ? (media.archived ? t` · In Assets · archived` : t` · In Assets`) : '';
  const fromLabel = from === 'storage' ? t`Your private orvanta storage` : from === 'computer' ? t`This computer` : from === 'memory' ? t`This page` : t`Not shown`;
  return (
    <section data-media-preview="" data-detailed="" aria-label={t`Project media preview`} className="flex flex-col gap-3">
      {picture}
      <p className="text-sm font-medium text-text">
        <span className="break-all">{assetName ?? media.originalName}</span>
        {inAssets}
        <span className="text-muted"> · {uploadLabel(media.state, entry, 'saved')}</span>
      </p>
      {media.state !== 'accessible' && (
        <p className="text-[13px] text-muted">
          {t`Not uploaded yet. It uploads when a post using it is saved, or at Publish.`}
          {media.retryAfter !== null && <> {t`You can try again after ${retryAtLabel(media.retryAfter)}.`}</>}
        </p>
      )}
      {media.state !== 'accessible' && data.issue !== undefined && chosen === undefined && (
        <p className="text-[13px] text-muted">{issueText(data.issue)}</p>
      )}
      {localError !== '' && <Notice tone="bad">{localError}</Notice>}
      <div className="flex flex-wrap gap-2">
        {media.state !== 'accessible' && isDesktop() && (
          <>
            <Button size="small" onClick={() => void showOriginal()}>{t`Show the original from this computer`}</Button>
            <Button size="small" onClick={() => void locate()}>{t`Find the original file`}</Button>
          </>
        )}
        {media.state !== 'accessible' && (
          <label className={isDesktop() ? 'sr-only' : 'inline-flex'}>
            <span className="sr-only">{t`Choose the original file`}</span>
            <input
              ref={fileField}
              type="file"
              data-choose-original=""
              accept="image/jpeg,image/png,image/webp,video/mp4,video/webm"
              className="text-[13px]"
              {...(isDesktop() ? { tabIndex: -1, 'aria-hidden': true } : {})}
              onChange={(e) => {
                const file = e.currentTarget.files?.[0];
                if (isDesktop()) e.currentTarget.value = '';
                if (file !== undefined) void chooseInBrowser(file);
              }}
            />
          </label>
        )}
        {!media.inLibrary && onAddToAssets !== undefined && (
          <Button size="small" onClick={() => onAddToAssets(media)}>{t`Add to Assets…`}</Button>
        )}
        <Button size="small" type="text" onClick={load.reload}>{t`Check again`}</Button>
      </div>
      <p className="text-[13px] text-muted">
        {altText !== undefined && altText !== '' ? t`Description: ${altText}` : t`Description: None`}
      </p>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-[13px]">
        <dt className="text-muted">{t`Format`}</dt>
        <dd>{sizeLabel(media.mimeType, media.size)}</dd>
        <dt className="text-muted">{t`Fingerprint (SHA-256)`}</dt>
        <dd className="break-all font-mono text-xs">{media.sha256}</dd>
        <dt className="text-muted">{t`Shown from`}</dt>
        <dd>{fromLabel}</dd>
      </dl>
    </section>
  );
}

// The "Post media" section of the editor: the files of the copy on screen, in posting order,
// with their descriptions, and the ways to add more.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useRef, useState } from 'react';

import { Textarea } from '../../components/form/Input';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { onDragDrop } from '../../lib/dragDrop';
import { isDesktop } from '../../lib/ipc';
import { useLatest } from '../../lib/useLatest';
import { MediaPreview } from '../../media/MediaPreview';
import { pickOriginalOrField, readOriginalAt } from '../../media/originals';
import { uploadLabel, useUploadEntry, useUploadRegistry } from '../../media/uploads';
import type { MediaState } from '../../media/mediaRecord';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { typeMismatch, type Platform } from '../model/mediaTypes';
import { addFiles, defaultRemember, registerFiles, type AddOutcome, type ChosenFile, type PendingRegistration } from './addMedia';
import { changeVariant, codePoints, MAX_ALT, type ContentDraft, type ContentMedia } from './draft';
import type { MediaName } from './mediaNames';
import { fieldDomId } from './useSaveDraft';
import { useEditorWorkspace } from './workspace';

export interface PostMediaProps {
  draft: ContentDraft;
  max: number;
  names: ReadonlyMap<string, MediaName>;
  onNames: (added: ReadonlyMap<string, MediaName>) => void;
  onChooseFromAssets?: () => void;
  /** The platforms ticked for the copy on screen: a file one of them won't take gets a warning. */
  ticked?: readonly Platform[];
}

const cutAlt = (text: string) => (codePoints(text) > MAX_ALT ? [...text].slice(0, MAX_ALT).join('') : text);

function move<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item!);
  return next;
}

/** Attaches media ids to a copy, each once, as far as there is room. */
export function attach(media: readonly ContentMedia[], ids: readonly string[], max: number): ContentMedia[] {
  const next = [...media];
  for (const id of ids) {
    if (next.length >= max) break;
    if (!next.some((m) => m.mediaId === id)) next.push({ mediaId: id, altText: '' });
  }
  return next;
}

function useAdding(props: PostMediaProps) {
  const { session, request } = useProjectWorkspace();
  const { setDraft } = useEditorWorkspace();
  const registry = useUploadRegistry();
  const [busy, setBusy] = useState(false);
  const [messages, setMessages] = useState<string[]>([]);
  const [pending, setPending] = useState<PendingRegistration[]>([]);
  const { draft, max, onNames } = props;
  const key = draft.key;
  const variant = draft.variant;
  const accountId = session.user.id;
  const context = {
    accountId,
    projectId: draft.projectId,
    register: (body: Record<string, unknown>) =>
      request<unknown>(`/projects/${encodeURIComponent(draft.projectId)}/media`, { method: 'POST', body: JSON.stringify(body) }),
    ...(isDesktop() ? { remember: defaultRemember(accountId, draft.projectId) } : {}),
  };
  const land = (outcome: AddOutcome) => {
    for (const one of outcome.added) registry.keepChosenFile(accountId, one.mediaId, one.file);
    onNames(new Map(outcome.added.map((one) => [one.mediaId, one.fact])));
    setPending(outcome.pending);
    setMessages(outcome.messages);
    if (outcome.added.length === 0) return;
    setDraft((held) => {
      if (held === null || held.key !== key || held.variants[variant] === undefined) return held;
      return changeVariant(held, variant, { media: attach(held.variants[variant]!.media, outcome.added.map((one) => one.mediaId), max) });
    });
  };
  const run = async (work: () => Promise<AddOutcome>) => {
    setBusy(true);
    try {
      land(await work());
    } finally {
      setBusy(false);
    }
  };
  const room = max - (draft.variants[variant]?.media.length ?? 0);
  return {
    busy,
    messages,
    pending,
    room,
    add: (chosen: ChosenFile[]) => run(() => addFiles(context, chosen, room, max)),
    retry: () => run(() => registerFiles(context, pending)),
    report: (text: string) => setMessages([text]),
  };
}

interface MediaRowProps {
  draft: ContentDraft;
  index: number;
  fact: MediaName | undefined;
  ticked: readonly Platform[];
}

function MediaRow({ draft, index, fact, ticked }: MediaRowProps) {
  const { t } = useLingui();
  const { setDraft } = useEditorWorkspace();
  const variant = draft.variant;
  const media = draft.variants[variant]!.media;
  const item = media[index]!;
  const number = index + 1;
  const change = (next: ContentMedia[]) =>
    setDraft((held) => (held === null || held.key !== draft.key ? held : changeVariant(held, variant, { media: next })));
  const name = fact?.name !== undefined && fact.name !== '' ? fact.name : t`Media ${number}`;
  const entry = useUploadEntry(item.mediaId);
  const [previewing, setPreviewing] = useState(false);
  const mismatch = fact?.mimeType === undefined ? '' : typeMismatch(fact.mimeType, ticked);
  return (
    <li className="flex flex-col gap-2 rounded-md border border-border p-3" data-media-row={item.mediaId}>
      <p className="text-sm">
        <span className="font-medium">{name}</span>
        {fact?.inLibrary === true && <span className="text-muted">{t` · In Assets`}</span>}
        <span className="text-muted">
          {' · '}
          {uploadLabel(fact?.state as MediaState | undefined, entry, 'draft')}
        </span>
      </p>
      {mismatch !== '' && (
        <p className="text-sm text-warn" data-media-type-warning>
          {mismatch} {t`orvanta doesn’t convert files yet.`}
        </p>
      )}
      {previewing && <MediaPreview mediaId={item.mediaId} altText={item.altText} />}
      <Textarea
        id={fieldDomId(`${variant}.media.${index}`)}
        label={t`Description for screen readers (optional)`}
        aria-label={t`Description for media ${number}`}
        value={item.altText}
        readOnly={draft.busy}
        onChange={(e) => change(media.map((m, i) => (i === index ? { ...m, altText: cutAlt(e.target.value) } : m)))}
      />
      <div className="flex flex-wrap gap-2">
        <Button size="small" type="outlined" color="neutral" aria-label={t`Preview media ${number}`} aria-pressed={previewing} onClick={() => setPreviewing((was) => !was)}>
          {t`Preview`}
        </Button>
        <Button size="small" type="outlined" color="neutral" aria-label={t`Move media ${number} up`} disabled={index === 0 || draft.busy} onClick={() => change(move(media, index, index - 1))}>
          {t`Move up`}
        </Button>
        <Button size="small" type="outlined" color="neutral" aria-label={t`Move media ${number} down`} disabled={index === media.length - 1 || draft.busy} onClick={() => change(move(media, index, index + 1))}>
          {t`Move down`}
        </Button>
        <Button size="small" type="text" danger aria-label={t`Remove media ${number}`} disabled={draft.busy} onClick={() => change(media.filter((_, i) => i !== index))}>
          {t`Remove`}
        </Button>
      </div>
    </li>
  );
}

function useDesktopDrops(add: (chosen: ChosenFile[]) => void, report: (text: string) => void) {
  const addRef = useLatest(add);
  const reportRef = useLatest(report);
  useEffect(() => {
    let stop: (() => Promise<void>) | undefined;
    let gone = false;
    void onDragDrop(async (event) => {
      if (event.type !== 'drop' || event.paths.length === 0) return;
      const chosen: ChosenFile[] = [];
      for (const path of event.paths) {
        try {
          chosen.push({ file: await readOriginalAt(path), path });
        } catch (e) {
          reportRef.current(`${path.split(/[/\\]/).at(-1) ?? path}: ${e instanceof Error ? e.message : String(e)}`);
        }
      }
      if (chosen.length > 0) addRef.current(chosen);
    }).then((unlisten) => {
      if (gone) void unlisten();
      else stop = unlisten;
    });
    return () => {
      gone = true;
      void stop?.();
    };
  }, [addRef, reportRef]);
}

export function PostMedia(props: PostMediaProps) {
  const { t } = useLingui();
  const { draft, max, names } = props;
  const adding = useAdding(props);
  const input = useRef<HTMLInputElement>(null);
  const media = draft.variants[draft.variant]?.media ?? [];
  const count = media.length;
  const full = adding.room <= 0;
  useDesktopDrops((chosen) => void adding.add(chosen), adding.report);
  const choose = async () => {
    try {
      const picked = await pickOriginalOrField(() => input.current?.click());
      if (picked !== undefined) await adding.add([picked]);
    } catch (e) {
      adding.report(e instanceof Error ? e.message : String(e));
    }
  };
  const zoneText = adding.busy
    ? t`Adding the file…`
    : !full
      ? t`Drop an image or video here`
      : max === 1
        ? t`This post holds one video. Remove it to use another.`
        : t`This post has 10 files, the most it can hold.`;
  const error = draft.invalid[`${draft.variant}.media`];
  return (
    <section className="flex flex-col gap-3" aria-labelledby="post-media-heading" id={fieldDomId(`${draft.variant}.media`)} tabIndex={-1}>
      <h3 id="post-media-heading" className="text-sm font-semibold">
        {t`Post media`} <span className="font-normal text-muted">{t`Media · ${count}/${max}`}</span>
      </h3>
      <div
        data-drop-zone
        className="flex flex-col items-center gap-2 rounded-lg border border-dashed border-border-strong p-4 text-center text-sm text-muted"
        onDragOver={(e) => e.preventDefault()}
        onDrop={(e) => {
          e.preventDefault();
          const files = [...e.dataTransfer.files];
          if (files.length > 0 && !adding.busy) void adding.add(files.map((file) => ({ file })));
        }}
      >
        <p>{zoneText}</p>
        <p className="text-xs">{t`JPEG, PNG or WebP photos, or MP4 or WebM video, up to 64 MB.`}</p>
        <div className="flex flex-wrap justify-center gap-2">
          <Button size="small" type="outlined" disabled={full || adding.busy || draft.busy} onClick={() => void choose()}>
            {t`Choose a file`}
          </Button>
          {props.onChooseFromAssets !== undefined && (
            <Button size="small" type="outlined" disabled={full || adding.busy || draft.busy} onClick={props.onChooseFromAssets}>
              {t`Choose from Assets`}
            </Button>
          )}
        </div>
        <input
          ref={input}
          type="file"
          multiple
          hidden
          data-media-file-field
          accept="image/jpeg,image/png,image/webp,video/mp4,video/webm"
          onChange={(e) => {
            const files = [...(e.target.files ?? [])];
            e.target.value = '';
            if (files.length > 0) void adding.add(files.map((file) => ({ file })));
          }}
        />
      </div>
      {adding.messages.length > 0 && (
        <Notice
          tone="warn"
          data-media-messages
          action={
            adding.pending.length > 0 ? (
              <Button size="small" type="outlined" disabled={adding.busy} onClick={() => void adding.retry()}>
                {t`Try again`}
              </Button>
            ) : undefined
          }
        >
          {adding.messages.map((text, i) => (
            <p key={i}>{text}</p>
          ))}
        </Notice>
      )}
      {error !== undefined && (
        <p role="alert" className="text-sm text-bad">
          {error}
        </p>
      )}
      {count === 0 ? (
        <p className="text-sm text-muted">{t`No media yet. A text-only post is fine.`}</p>
      ) : (
        <>
          <h4 className="text-xs font-medium text-muted">{t`Media in posting order`}</h4>
          <ol className="flex flex-col gap-2">
            {media.map((m, i) => (
              <MediaRow key={m.mediaId} draft={draft} index={i} fact={names.get(m.mediaId)} ticked={props.ticked ?? []} />
            ))}
          </ol>
          <p className="text-xs text-muted">{t`Removing a file here doesn’t delete it from Assets or this computer.`}</p>
        </>
      )}
    </section>
  );
}

// The content editor sheet: the held draft's type, copy per channel, media and name, saved as a
// new revision with the post's version and the draft's mutation id.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useMemo, useRef, useState } from 'react';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { PanelFooter } from '../../panels/PanelFooters';
import { PanelSaveError } from '../../panels/PanelSaveError';
import { NARROW_WIDTH, usePanelGuard, useProjectPanels } from '../../panels/ProjectPanels';
import { useLatest } from '../../lib/useLatest';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { Comparison } from './Comparison';
import { CopyFields, NameField } from './CopyFields';
import { changeDraft, draftDiffers, type ContentDraft } from './draft';
import { fieldSet } from './fieldSet';
import { useMediaFacts, type MediaFact } from './mediaFacts';
import { MediaPicker } from './MediaPicker';
import { mismatchWarning } from './mismatchTexts';
import type { EditorFocus } from './openEditor';
import { PostMedia } from './PostMedia';
import { useProjectChannels, variantOffers } from './projectChannels';
import { countMedia, inferType, postTypeMismatch } from './typeRules';
import { TypeChange } from './TypeChange';
import { TypeBar, TypePicker } from './TypeSection';
import { focusField, useSaveDraft } from './useSaveDraft';
import { useEditorWorkspace } from './workspace';

function allMediaIds(draft: ContentDraft | null): string[] {
  if (draft === null) return [];
  return [...new Set(Object.values(draft.variants).flatMap((v) => v.media.map((m) => m.mediaId)))];
}

/** Sets an inferred type from the shared media once they changed and every fact is known. */
function useInferredType(draft: ContentDraft | null, facts: ReadonlyMap<string, MediaFact>, settled: boolean) {
  const { setDraft } = useEditorWorkspace();
  const shared = draft?.variants.shared?.media.map((m) => m.mediaId) ?? [];
  const changed = draft !== null && shared.join(',') !== draft.openedMedia.join(',');
  const inferred = draft !== null && draft.typeSource === 'inferred' && changed && settled && shared.every((id) => facts.has(id));
  const next = inferred ? inferType(shared.map((id) => facts.get(id)!)) : undefined;
  const key = draft?.key;
  useEffect(() => {
    if (next === undefined) return;
    setDraft((held) => (held === null || held.key !== key || held.typeSource !== 'inferred' || held.contentType === next ? held : { ...held, contentType: next }));
  }, [next, key, setDraft]);
}

interface MismatchProps {
  draft: ContentDraft;
  facts: ReadonlyMap<string, MediaFact>;
  canChange: boolean;
  onChangeType: () => void;
}

function MismatchNotices({ draft, facts, canChange, onChangeType }: MismatchProps) {
  const { t } = useLingui();
  const { setDraft } = useEditorWorkspace();
  if (draft.contentType === undefined) return null;
  const type = draft.contentType;
  const shown: React.ReactNode[] = [];
  for (const [key, variant] of Object.entries(draft.variants)) {
    const counts = countMedia(variant, facts);
    const mismatch = postTypeMismatch(type, draft.typeSource, counts);
    if (mismatch === undefined) continue;
    if (key === draft.variant) {
      const warning = mismatchWarning(mismatch, type, counts);
      const target = warning.target;
      shown.push(
        <Notice
          key={key}
          tone="warn"
          title={warning.title}
          data-type-mismatch
          action={
            canChange && warning.action !== '' ? (
              <Button
                size="small"
                type="outlined"
                onClick={() =>
                  target === undefined ? onChangeType() : setDraft((held) => (held === null ? held : changeDraft(held, { contentType: target, typeSource: 'chosen' })))
                }
              >
                {warning.action}
              </Button>
            ) : undefined
          }
        >
          {warning.text}
        </Notice>,
      );
    } else {
      const otherCopy = key;
      shown.push(
        <Notice
          key={key}
          tone="warn"
          action={
            <Button size="small" type="outlined" onClick={() => setDraft((held) => (held === null ? held : { ...held, variant: key }))}>
              {t`Show ${otherCopy} copy`}
            </Button>
          }
        >
          {t`A file in the ${otherCopy} copy doesn’t match the type. Save waits until it does.`}
        </Notice>,
      );
    }
  }
  return <>{shown}</>;
}

export function ContentEditor({ panelId, focus }: { panelId: string; focus?: EditorFocus | undefined }) {
  const { t } = useLingui();
  const { paused } = useProjectWorkspace();
  const { close, openPanel } = useProjectPanels();
  const { draft, draftRef } = useEditorWorkspace();
  const [added, setAdded] = useState<ReadonlyMap<string, MediaFact>>(() => new Map());
  const ids = useMemo(() => allMediaIds(draft), [draft]);
  const { facts, settled } = useMediaFacts(ids, added);
  const save = useSaveDraft(panelId);
  const channels = useProjectChannels(draft?.projectId);
  useInferredType(draft, facts, settled);
  usePanelGuard(panelId, () => {
    const held = draftRef.current;
    return held !== null && !held.busy && draftDiffers(held);
  });
  const lock = draft === null || draft.typeLocked || draft.publishedTo.length > 0 ? 'locked' : 'open';
  const openTypeChange = () =>
    openPanel(() => t`Change type`, (id) => <TypeChange panelId={id} facts={facts} unpublished={lock === 'open'} />, panelId, NARROW_WIDTH, 'content-type-change');
  const openTypeChangeRef = useLatest(openTypeChange);
  const openPicker = (max: number) =>
    openPanel(() => t`Choose from Assets`, (id) => <MediaPicker panelId={id} max={max} />, panelId, undefined, 'content-media-picker');
  const focused = useRef(false);
  useEffect(() => {
    if (focused.current || focus === undefined || draft === null) return;
    if (focus === 'change-type') {
      if (lock !== 'open' || draft.contentType === undefined) return;
      focused.current = true;
      openTypeChangeRef.current();
      return;
    }
    focused.current = true;
    focusField(`${draft.variant}.${focus}`);
  }, [focus, draft, lock, openTypeChangeRef]);

  if (draft === null) {
    return (
      <div className="flex flex-col items-start gap-3 p-5" data-content-editor>
        <p data-panel-focus tabIndex={-1} className="outline-none">
          {t`This draft is closed.`}
        </p>
        <Button type="outlined" onClick={() => close(panelId)}>
          {t`Back`}
        </Button>
      </div>
    );
  }
  const variant = draft.variants[draft.variant] ?? draft.variants.shared!;
  const counts = countMedia(variant, facts);
  const fields = fieldSet(draft.contentType, draft.typeSource, {
    photos: counts.photos,
    hasTitle: (variant.publicTitle ?? '') !== '',
    hasLink: counts.link,
    hadLink: draft.openedWithLink,
  });
  const mismatched = Object.values(draft.variants).some((v) => postTypeMismatch(draft.contentType, draft.typeSource, countMedia(v, facts)) !== undefined);
  const videos = variant.media.map((m) => facts.get(m.mediaId)).filter((f) => f?.kind === 'video');
  const videoMs = videos.length === 1 ? videos[0]!.durationMs : undefined;
  const picking = draft.id === undefined && draft.contentType === undefined;
  const creating = draft.id === undefined;
  return (
    <form
      data-content-editor
      className="flex min-h-full flex-col"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <div className="flex flex-col gap-4 p-5">
        <Comparison draft={draft} />
        <PanelSaveError>{draft.error}</PanelSaveError>
        {draft.note !== undefined && <Notice tone="info">{draft.note}</Notice>}
        {picking ? (
          <TypePicker draft={draft} />
        ) : (
          <>
            <TypeBar draft={draft} lock={lock} channels={draft.publishedTo} onChange={openTypeChange} />
            <MismatchNotices draft={draft} facts={facts} canChange={lock === 'open'} onChangeType={openTypeChange} />
            <PostMedia draft={draft} max={fields.maxMedia} facts={facts} onFacts={(more) => setAdded((was) => new Map([...was, ...more]))}
              onChooseFromAssets={() => openPicker(fields.maxMedia)}
            />
            <CopyFields draft={draft} fields={fields} offers={variantOffers(channels, draft.variants)} {...(videoMs === undefined ? {} : { videoMs })} />
            <NameField draft={draft} />
          </>
        )}
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          <Button htmlType="submit" loading={draft.busy} disabled={picking || draft.latest !== undefined || paused || mismatched}>
            {draft.busy ? t`Saving…` : creating ? t`Save draft` : t`Save changes`}
          </Button>
        }
      />
    </form>
  );
}

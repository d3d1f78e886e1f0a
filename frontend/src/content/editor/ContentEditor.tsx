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
import { LabelsField } from './LabelsField';
import { changeDraft, draftDiffers, type ContentDraft } from './draft';
import { fieldSet } from './fieldSet';
import { GoesTo } from './GoesTo';
import { fitsOf, platformsOfCopy, projectPlatforms, tickedOf } from './goesToRules';
import { useMediaNames, type MediaName } from './mediaNames';
import { MediaPicker } from './MediaPicker';
import type { EditorFocus } from './openEditor';
import { PostMedia } from './PostMedia';
import { useProjectChannels, variantOffers } from './projectChannels';
import { countMedia, inferType, postTypeMismatch, type MediaFact } from '../model/postTypes';
import { mismatchTexts } from '../model/postTypeTexts';
import { useMediaFacts } from '../model/useMediaFacts';
import { useTypeLock } from '../model/useTypeLock';
import { TypeChange } from './TypeChange';
import { TypeBar, TypePicker } from './TypeSection';
import { VARIANT_LABELS } from './typeTexts';
import { focusField, useSaveDraft } from './useSaveDraft';
import { useEditorWorkspace } from './workspace';

function allMediaIds(draft: ContentDraft | null): string[] {
  if (draft === null) return [];
  return [...new Set(Object.values(draft.variants).flatMap((v) => v.media.map((m) => m.mediaId)))];
}

/**
 * A draft goes with its sheet when nothing in it would be lost, or when the person chose to
 * discard it; a changed draft whose sheet went otherwise (the stack was cleared) stays held.
 */
function useDraftDroppedOnClose(panelId: string) {
  const { guards } = useProjectPanels();
  const { draftRef, setDraft } = useEditorWorkspace();
  const discarded = useRef(false);
  useEffect(() => {
    discarded.current = false;
    const latest = () => draftRef.current;
    return () => {
      const key = latest()?.key;
      const drop = discarded.current;
      // Looked at once the change has settled: a sheet mounted again at once (a remount) keeps it.
      requestAnimationFrame(() => {
        const held = latest();
        if (held === null || held.key !== key || held.busy || document.querySelector('[data-content-editor]') !== null) return;
        if (drop || !draftDiffers(held)) setDraft(null);
      });
    };
  }, [draftRef, setDraft]);
  // While the sheet asks, its footer holds "Keep editing" and then "Discard", which closes the
  // sheet through the guard; its click passes here first.
  return (e: React.MouseEvent) => {
    const button = (e.target as HTMLElement).closest('button');
    const footer = button?.closest('[data-sheet-footer]');
    if (guards.prompt?.panelId !== panelId || button === null || button === undefined || footer === null || footer === undefined) return;
    const buttons = footer.querySelectorAll('button');
    if (buttons[buttons.length - 1] === button) discarded.current = true;
  };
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
  const { t, i18n } = useLingui();
  const { setDraft } = useEditorWorkspace();
  if (draft.contentType === undefined) return null;
  const type = draft.contentType;
  const shown: React.ReactNode[] = [];
  for (const [key, variant] of Object.entries(draft.variants)) {
    const mismatch = postTypeMismatch(type, draft.typeSource, countMedia(variant, facts));
    if (mismatch === null) continue;
    if (key !== draft.variant) {
      const label = VARIANT_LABELS[key];
      const otherCopy = label === undefined ? key : i18n._(label);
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
      continue;
    }
    const texts = mismatchTexts(mismatch, type, canChange);
    const target = mismatch.target;
    const act = () =>
      target === null ? onChangeType() : setDraft((held) => (held === null ? held : changeDraft(held, { contentType: target, typeSource: 'chosen' })));
    shown.push(
      <Notice
        key={key}
        tone="warn"
        title={texts.title}
        data-type-mismatch
        action={
          texts.action === null ? undefined : (
            <Button size="small" type="outlined" onClick={act}>
              {texts.action}
            </Button>
          )
        }
      >
        {texts.text}
      </Notice>,
    );
  }
  return <>{shown}</>;
}

export function ContentEditor({ panelId, focus }: { panelId: string; focus?: EditorFocus | undefined }) {
  const { t } = useLingui();
  const { paused } = useProjectWorkspace();
  const { close, openPanel } = useProjectPanels();
  const { draft, draftRef } = useEditorWorkspace();
  const [added, setAdded] = useState<ReadonlyMap<string, MediaName>>(() => new Map());
  const ids = useMemo(() => allMediaIds(draft), [draft]);
  const { facts, settled } = useMediaFacts(ids);
  const names = useMediaNames(ids, added);
  const save = useSaveDraft(panelId);
  const channels = useProjectChannels(draft?.projectId);
  const platforms = projectPlatforms(channels);
  useInferredType(draft, facts, settled);
  usePanelGuard(panelId, () => {
    const held = draftRef.current;
    return held !== null && !held.busy && draftDiffers(held);
  });
  const discarding = useDraftDroppedOnClose(panelId);
  const typeLock = useTypeLock(draft?.id, { refused: draft?.typeLocked === true });
  const lock = draft !== null && draft.publishedTo.length > 0 ? 'locked' : typeLock;
  const openTypeChange = () =>
    openPanel(() => t`Change type`, (id) => <TypeChange panelId={id} facts={facts} unpublished={lock === 'open'} platforms={platforms} />, panelId, NARROW_WIDTH, 'content-type-change');
  const openTypeChangeRef = useLatest(openTypeChange);
  const openPicker = (max: number) =>
    openPanel(() => t`Choose from Assets`, (id) => <MediaPicker panelId={id} max={max} />, panelId, undefined, 'content-media-picker');
  // Assets opened to choose the file a new post starts from close once it is chosen.
  const startPicker = useRef<string | undefined>(undefined);
  const chooseStartFile = () => {
    startPicker.current = openPicker(1);
  };
  const startFile = draft !== null && draft.id === undefined && draft.contentType === undefined ? draft.variants[draft.variant]?.media[0]?.mediaId : undefined;
  useEffect(() => {
    if (startFile === undefined || startPicker.current === undefined) return;
    close(startPicker.current);
    startPicker.current = undefined;
  }, [startFile, close]);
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
  const fields = fieldSet(draft.contentType, draft.typeSource, counts, draft.openedWithLink);
  const type = draft.contentType;
  const mismatched = type !== undefined && Object.values(draft.variants).some((v) => postTypeMismatch(type, draft.typeSource, countMedia(v, facts)) !== null);
  const picking = draft.id === undefined && draft.contentType === undefined;
  // The project's platforms that read the copy on screen and are ticked for it.
  const ticked =
    type === undefined ? [] : tickedOf(platformsOfCopy(draft.variant, draft.variants).filter((p) => platforms.includes(p)), fitsOf(type, draft.variants, facts, lock === 'open').fits);
  const creating = draft.id === undefined;
  return (
    <form
      data-content-editor
      className="flex min-h-full flex-col"
      noValidate
      onClickCapture={discarding}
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
          <TypePicker draft={draft} facts={facts} settled={settled} names={names} platforms={platforms} onChooseFile={chooseStartFile} />
        ) : (
          <>
            <TypeBar
              type={draft.contentType}
              typeSource={draft.typeSource}
              saved={draft.id !== undefined}
              busy={draft.busy}
              lock={lock}
              channels={draft.publishedTo}
              onChange={openTypeChange}
            />
            <MismatchNotices draft={draft} facts={facts} canChange={lock === 'open'} onChangeType={openTypeChange} />
            <PostMedia draft={draft} max={fields.maxMedia} names={names} onNames={(more) => setAdded((was) => new Map([...was, ...more]))}
              onChooseFromAssets={() => openPicker(fields.maxMedia)}
              ticked={ticked}
            />
            <CopyFields draft={draft} fields={fields} offers={variantOffers(channels, draft.variants)} videoMs={counts.videoMs} />
            <GoesTo draft={draft} facts={facts} channels={channels} canChange={lock === 'open'} onChangeType={openTypeChange} />
            <NameField draft={draft} />
            <LabelsField draft={draft} />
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

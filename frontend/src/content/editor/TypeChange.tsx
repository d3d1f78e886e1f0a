// The type change sheet: the three types, those the post's media exclude turned off with the
// reason, and what changing to the picked one does.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { RadioGroup } from '../../components/form/RadioGroup';
import { Button } from '../../components/ui/Button';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { changeDraft, CONTENT_TYPES, isContentType, type ContentDraft, type ContentType } from './draft';
import { platformName, PLATFORMS, type Platform } from '../model/mediaTypes';
import { countMedia, TYPE_TEXTS, type MediaCounts, type MediaFact } from '../model/postTypes';
import { fitsOf, tickChanges } from './goesToRules';
import { useEditorWorkspace } from './workspace';

export type Exclusion = 'has_video' | 'has_photos' | 'several_videos' | 'landscape';

/** Why the media of a copy rule a type out, if they do. */
export function excludedBy(type: ContentType, counts: MediaCounts): Exclusion | undefined {
  if (type === 'post') return counts.videos > 0 ? 'has_video' : undefined;
  if (counts.photos > 0) return 'has_photos';
  if (counts.videos > 1) return 'several_videos';
  if (type === 'short_video' && counts.videos === 1 && counts.orientation === 'landscape') return 'landscape';
  return undefined;
}

export function useExclusionText() {
  const { t } = useLingui();
  return (exclusion: Exclusion, long: boolean): string => {
    switch (exclusion) {
      case 'has_video':
        return long ? t`Takes words and photos, not a video. Remove the video first, or start a new post.` : t`Takes words and photos, not a video.`;
      case 'has_photos':
        return long ? t`Takes one video, not photos. Remove the photos first.` : t`Takes one video, not photos.`;
      case 'several_videos':
        return t`Takes one video. Keep one and remove the others first.`;
      case 'landscape':
        return t`Takes a vertical or square video. This one is landscape.`;
    }
  };
}

export interface TypeChangeProps {
  panelId: string;
  facts: ReadonlyMap<string, MediaFact>;
  /** Whether the post was never published (the type is open), as far as is known. */
  unpublished: boolean;
  /** The project's platforms; all of them when it has none yet. */
  platforms: readonly Platform[];
}

interface WhatChangesProps {
  draft: ContentDraft;
  to: ContentType;
  unpublished: boolean;
  facts: ReadonlyMap<string, MediaFact>;
  platforms: readonly Platform[];
}

function WhatChanges({ draft, to, unpublished, facts, platforms }: WhatChangesProps) {
  const { t } = useLingui();
  const from = draft.contentType;
  const lines: string[] = [];
  if (to === 'video' && from !== 'video') {
    lines.push(t`The caption becomes the description.`);
    lines.push((draft.variants.shared?.publicTitle ?? '').trim() !== '' ? t`The title is kept.` : t`Add a title: YouTube needs one.`);
  }
  if (from === 'video' && to !== 'video') lines.push(t`The description becomes the caption.`);
  if (from !== undefined) {
    const among = platforms.length > 0 ? platforms : PLATFORMS;
    const changes = tickChanges(fitsOf(from, draft.variants, facts, true).fits, fitsOf(to, draft.variants, facts, true).fits, among);
    const ticked = changes.ticked.map(platformName).join(', ');
    const unticked = changes.unticked.map(platformName).join(', ');
    if (changes.ticked.length > 0) lines.push(t`Ticked for you in Publish: ${ticked}.`);
    if (changes.unticked.length > 0) lines.push(t`No longer ticked: ${unticked}. Tick them in Publish to post there too.`);
    if (changes.ticked.length === 0 && changes.unticked.length === 0) lines.push(t`The channels ticked for you stay the same.`);
  }
  lines.push(
    unpublished && draft.id !== undefined
      ? t`Nothing has been published yet, so the type can still change. After the first publish it is fixed.`
      : t`The type can change until the post is first published.`,
  );
  return (
    <section className="flex flex-col gap-1.5" aria-labelledby="type-what-changes">
      <h4 id="type-what-changes" className="text-sm font-semibold">
        {t`What changes`}
      </h4>
      <ul className="flex list-disc flex-col gap-1 pl-5 text-sm">
        {lines.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
    </section>
  );
}

export function TypeChange({ panelId, facts, unpublished, platforms }: TypeChangeProps) {
  const { t, i18n } = useLingui();
  const { close } = useProjectPanels();
  const { draft, setDraft } = useEditorWorkspace();
  const exclusionText = useExclusionText();
  const [picked, setPicked] = useState<ContentType | undefined>(draft?.contentType);
  if (draft === null) {
    return <p className="p-5">{t`This draft is closed.`}</p>;
  }
  const current = draft.contentType;
  const countsOf = Object.values(draft.variants).map((v) => countMedia(v, facts));
  const exclusion = (type: ContentType) => countsOf.map((c) => excludedBy(type, c)).find((e) => e !== undefined);
  const toName = picked === undefined ? '' : i18n._(TYPE_TEXTS[picked].name);
  const keeping = picked === current && draft.typeSource === 'inferred';
  const apply = () => {
    if (picked === undefined) return;
    setDraft((held) => (held === null || held.key !== draft.key ? held : changeDraft(held, { contentType: picked, typeSource: 'chosen' })));
    close(panelId);
  };
  return (
    <div className="flex min-h-full flex-col" data-type-change>
      <div className="flex flex-col gap-4 p-5">
        <RadioGroup
          aria-label={t`Post type`}
          value={picked}
          onChange={(value) => {
            if (isContentType(value)) setPicked(value);
          }}
          options={CONTENT_TYPES.map((type) => {
            const excluded = type === current ? undefined : exclusion(type);
            return {
              value: type,
              disabled: excluded !== undefined,
              label: (
                <span className="flex flex-col">
                  <span className="font-medium">{i18n._(TYPE_TEXTS[type].name)}</span>
                  <span className="text-sm text-muted">{i18n._(TYPE_TEXTS[type].description)}</span>
                  {type === current && (
                    <span className="text-sm">{draft.typeSource === 'inferred' ? t`The current type, read from its media.` : t`The current type.`}</span>
                  )}
                  {excluded !== undefined && <span className="text-sm text-warn">{exclusionText(excluded, true)}</span>}
                </span>
              ),
            };
          })}
        />
        {picked !== undefined && picked !== current && <WhatChanges draft={draft} to={picked} unpublished={unpublished} facts={facts} platforms={platforms} />}
      </div>
      <SheetFooter>
        <Button disabled={picked === undefined || (picked === current && !keeping) || draft.busy} onClick={apply}>
          {keeping ? t`Keep as ${toName}` : t`Change to ${toName}`}
        </Button>
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

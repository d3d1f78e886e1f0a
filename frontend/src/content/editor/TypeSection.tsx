// The post's type in the editor: the picker of a new post (a type picked directly, or suggested by
// a file to start from), else the bar with its lock.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { RadioGroup } from '../../components/form/RadioGroup';
import { Button } from '../../components/ui/Button';
import { platformName, PLATFORMS, type Platform } from '../model/mediaTypes';
import { formatLength, TYPE_TEXTS, type MediaCounts, type MediaFact } from '../model/postTypes';
import type { TypeLock } from '../model/useTypeLock';
import { changeDraft, changeVariant, CONTENT_TYPES, isContentType, type ContentDraft, type ContentType, type TypeSource } from './draft';
import { fileSuggestion, pickerLine, type FileReason } from './goesToRules';
import type { MediaName } from './mediaNames';
import { excludedBy, useExclusionText } from './TypeChange';
import { useEditorWorkspace } from './workspace';

const names = (platforms: readonly Platform[]) => platforms.map(platformName).join(', ');

/** The "Goes to" line of a type in the picker. */
function GoesToLine({ type, platforms }: { type: ContentType; platforms: readonly Platform[] }) {
  const { t } = useLingui();
  const line = pickerLine(type, platforms);
  const parts: string[] = [];
  if (line.ticked.length > 0) parts.push(names(line.ticked));
  const photo = names(line.photo);
  if (line.photo.length > 0) parts.push(t`· ${photo} too, once it has a photo`);
  const tick = names(line.tick);
  if (line.tick.length > 0) parts.push(line.tick.length === 1 ? t`· ${tick} if you tick it` : t`· ${tick} if you tick them`);
  if (parts.length === 0) return null;
  return (
    <span className="text-xs text-muted" data-goes-to-line={type}>
      {t`Goes to`} {parts.join(' ')}
    </span>
  );
}

function useTypeOptions(platforms: readonly Platform[], excluded: (type: ContentType) => string | undefined) {
  const { i18n } = useLingui();
  return CONTENT_TYPES.map((type) => {
    const reason = excluded(type);
    return {
      value: type,
      disabled: reason !== undefined,
      label: (
        <span className="flex flex-col">
          <span className="font-medium">{i18n._(TYPE_TEXTS[type].name)}</span>
          <span className="text-sm text-muted">{i18n._(TYPE_TEXTS[type].description)}</span>
          <GoesToLine type={type} platforms={platforms} />
          {reason !== undefined && <span className="text-sm text-warn">{reason}</span>}
        </span>
      ),
    };
  });
}

function useSuggestionTexts() {
  const { t } = useLingui();
  const reasons: Record<FileReason, string> = {
    photo: t`That fits a post, so it is chosen for you.`,
    short: t`That fits a short video, so it is chosen for you.`,
    landscape: t`That fits a video, so it is chosen for you.`,
    long: t`It is longer than 3:00, so it is a video, chosen for you.`,
    unknown: t`Its shape and length aren’t known yet, so Video is chosen for you.`,
    not_media: t`This file is not a photo or a video.`,
  };
  const comment = 'A video’s orientation, as in “clip.mp4 is vertical, 0:42”';
  const orientations = {
    landscape: t({ message: 'landscape', comment }),
    square: t({ message: 'square', comment }),
    vertical: t({ message: 'vertical', comment }),
  };
  const describe = (name: string, fact: MediaFact, counts: MediaCounts): string | null => {
    if (fact.kind === 'image') return t`${name} is a photo`;
    if (fact.kind !== 'video') return null;
    const words = [counts.orientation === null ? null : orientations[counts.orientation], counts.videoMs === null ? null : formatLength(counts.videoMs)];
    const described = words.filter((w) => w !== null).join(', ');
    return described === '' ? t`${name} is a video` : t`${name} is ${described}`;
  };
  const continueAs: Record<ContentType, string> = { post: t`Continue as post`, short_video: t`Continue as short video`, video: t`Continue as video` };
  return { reasons, describe, continueAs };
}

export interface TypePickerProps {
  draft: ContentDraft;
  facts: ReadonlyMap<string, MediaFact>;
  /** Whether the facts of the attached files have been read. */
  settled: boolean;
  names: ReadonlyMap<string, MediaName>;
  /** The project's platforms; all of them when it has none yet. */
  platforms: readonly Platform[];
  /** Opens Assets to choose the file the post starts from. */
  onChooseFile: () => void;
}

export function TypePicker({ draft, facts, settled, names: fileNames, platforms, onChooseFile }: TypePickerProps) {
  const { t } = useLingui();
  const { setDraft } = useEditorWorkspace();
  const exclusionText = useExclusionText();
  const texts = useSuggestionTexts();
  const [picked, setPicked] = useState<{ file: string; type: ContentType | undefined } | null>(null);
  const shown = platforms.length > 0 ? platforms : PLATFORMS;
  const variant = draft.variant;
  const file = draft.variants[variant]?.media[0]?.mediaId;
  const setType = (type: ContentType) =>
    setDraft((held) => (held === null || held.key !== draft.key ? held : changeDraft(held, { contentType: type, typeSource: 'chosen' })));
  const dropFile = () => setDraft((held) => (held === null || held.key !== draft.key ? held : changeVariant(held, variant, { media: [] })));
  const fact = file === undefined ? undefined : (facts.get(file) ?? (settled ? ({ kind: 'other' } as const) : undefined));
  const suggestion = fact === undefined ? undefined : fileSuggestion(fact);
  const typeFor = picked !== null && picked.file === file ? picked.type : suggestion?.type;
  const plainOptions = useTypeOptions(shown, () => undefined);
  const fileOptions = useTypeOptions(shown, (type) => {
    const exclusion = suggestion === undefined ? undefined : excludedBy(type, suggestion.counts);
    return exclusion === undefined ? undefined : exclusionText(exclusion, false);
  });
  const note = (
    <p className="text-xs text-muted">
      {t`The type sets what the post holds and which channels are ticked when you publish. You can change it until the post is first published.`}
    </p>
  );
  const heading = (
    <h3 id="type-picker-heading" className="text-[15px] font-semibold">
      {t`What are you posting?`}
    </h3>
  );
  if (file === undefined) {
    return (
      <section className="flex flex-col gap-3" aria-labelledby="type-picker-heading" data-type-picker>
        {heading}
        <RadioGroup
          aria-label={t`Post type`}
          value={draft.contentType}
          onChange={(value) => {
            if (isContentType(value)) setType(value);
          }}
          options={plainOptions}
        />
        <Button size="small" type="outlined" className="self-start" disabled={draft.busy} onClick={onChooseFile}>
          {t`Start from a file…`}
        </Button>
        {note}
      </section>
    );
  }
  const known = fileNames.get(file)?.name;
  const name = known !== undefined && known !== '' ? known : file;
  const described = fact === undefined || suggestion === undefined ? null : texts.describe(name, fact, suggestion.counts);
  return (
    <section className="flex flex-col gap-3" aria-labelledby="type-picker-heading" data-type-picker data-start-file={file}>
      {heading}
      {suggestion !== undefined && (
        <div className="flex flex-col gap-1 text-sm" data-file-suggestion>
          {described !== null && <p className="font-medium">{described}</p>}
          <p>{texts.reasons[suggestion.reason]}</p>
          <p className="text-muted">{t`A file decides which types are possible; you decide which one it is.`}</p>
        </div>
      )}
      <RadioGroup
        aria-label={t`Post type`}
        value={typeFor ?? undefined}
        onChange={(value) => {
          if (isContentType(value)) setPicked({ file, type: value });
        }}
        options={fileOptions}
      />
      {note}
      <div className="flex flex-wrap gap-2">
        {typeFor !== undefined && typeFor !== null && (
          <Button size="small" disabled={draft.busy} onClick={() => setType(typeFor)}>
            {texts.continueAs[typeFor]}
          </Button>
        )}
        <Button
          size="small"
          type="outlined"
          disabled={draft.busy}
          onClick={() => {
            dropFile();
            onChooseFile();
          }}
        >
          {t`Choose another file`}
        </Button>
        <Button size="small" type="outlined" color="neutral" disabled={draft.busy} onClick={dropFile}>
          {t`Cancel`}
        </Button>
      </div>
    </section>
  );
}

export interface TypeBarProps {
  type: ContentType | undefined;
  typeSource: TypeSource;
  /** The post has been saved (an inferred type then predates types). */
  saved: boolean;
  busy: boolean;
  lock: TypeLock;
  /** Platform names the post was published to. */
  channels: string[];
  onChange: () => void;
}

export function TypeBar({ type, typeSource, saved, busy, lock, channels, onChange }: TypeBarProps) {
  const { t, i18n } = useLingui();
  if (type === undefined) return null;
  const name = i18n._(TYPE_TEXTS[type].name);
  const locked = lock === 'locked';
  const before = saved && typeSource === 'inferred';
  const published = channels.join(', ');
  return (
    <section className="flex flex-wrap items-start gap-3 rounded-lg border border-border p-3" data-type-bar>
      <div className="min-w-0 flex-1">
        <p className="font-medium">{name}</p>
        {!locked && <p className="text-sm text-muted">{i18n._(TYPE_TEXTS[type].description)}</p>}
        {locked && (
          <p className="text-sm text-muted">
            {channels.length > 0
              ? t`Fixed: published to ${published}. Duplicate the post to use another type.`
              : t`Fixed: this post was already sent to a channel. Duplicate the post to use another type.`}
          </p>
        )}
        {before && !locked && <p className="text-sm text-muted">{t`This post was created before types. We chose ${name} from its media.`}</p>}
      </div>
      <Button size="small" type="outlined" disabled={lock !== 'open' || busy} onClick={onChange}>
        {t`Change type`}
      </Button>
    </section>
  );
}

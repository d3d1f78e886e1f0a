// The post's type in the editor: the picker of a new post, else the bar with its lock.
import { useLingui } from '@lingui/react/macro';

import { RadioGroup } from '../../components/form/RadioGroup';
import { Button } from '../../components/ui/Button';
import { changeDraft, CONTENT_TYPES, isContentType, type ContentDraft, type ContentType } from './draft';
import { TYPE_DESCRIPTIONS, TYPE_NAMES } from './typeTexts';
import { useEditorWorkspace } from './workspace';

export type TypeLock = 'open' | 'locked' | 'checking';

export function TypePicker({ draft }: { draft: ContentDraft }) {
  const { t, i18n } = useLingui();
  const { setDraft } = useEditorWorkspace();
  const pick = (type: ContentType) =>
    setDraft((held) => (held === null || held.key !== draft.key ? held : changeDraft(held, { contentType: type, typeSource: 'chosen' })));
  return (
    <section className="flex flex-col gap-3" aria-labelledby="type-picker-heading" data-type-picker>
      <h3 id="type-picker-heading" className="text-[15px] font-semibold">
        {t`What are you posting?`}
      </h3>
      <RadioGroup
        aria-label={t`Post type`}
        value={draft.contentType}
        onChange={(value) => {
          if (isContentType(value)) pick(value);
        }}
        options={CONTENT_TYPES.map((type) => ({
          value: type,
          label: (
            <span className="flex flex-col">
              <span className="font-medium">{i18n._(TYPE_NAMES[type])}</span>
              <span className="text-sm text-muted">{i18n._(TYPE_DESCRIPTIONS[type])}</span>
            </span>
          ),
        }))}
      />
      <p className="text-xs text-muted">
        {t`The type sets what the post holds and which channels are ticked when you publish. You can change it until the post is first published.`}
      </p>
    </section>
  );
}

export interface TypeBarProps {
  draft: ContentDraft;
  lock: TypeLock;
  /** Platform names the post was published to. */
  channels: string[];
  onChange: () => void;
}

export function TypeBar({ draft, lock, channels, onChange }: TypeBarProps) {
  const { t, i18n } = useLingui();
  const type = draft.contentType;
  if (type === undefined) return null;
  const name = i18n._(TYPE_NAMES[type]);
  const locked = lock === 'locked';
  const before = draft.id !== undefined && draft.typeSource === 'inferred';
  const published = channels.join(', ');
  return (
    <section className="flex flex-wrap items-start gap-3 rounded-lg border border-border p-3" data-type-bar>
      <div className="min-w-0 flex-1">
        <p className="font-medium">{name}</p>
        {!locked && <p className="text-sm text-muted">{i18n._(TYPE_DESCRIPTIONS[type])}</p>}
        {locked && (
          <p className="text-sm text-muted">
            {channels.length > 0
              ? t`Fixed: published to ${published}. Duplicate the post to use another type.`
              : t`Fixed: this post was already sent to a channel. Duplicate the post to use another type.`}
          </p>
        )}
        {before && !locked && <p className="text-sm text-muted">{t`This post was created before types. We chose ${name} from its media.`}</p>}
      </div>
      <Button size="small" type="outlined" disabled={lock !== 'open' || draft.busy} onClick={onChange}>
        {t`Change type`}
      </Button>
    </section>
  );
}

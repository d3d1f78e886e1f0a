// The copy of the variant on screen: which copy, and its body, public title and link.
import { useLingui } from '@lingui/react/macro';

import { Input, Textarea } from '../../components/form/Input';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { Tabs } from '../../components/ui/Tabs';
import { changeDraft, changeVariant, variantOrder, type ContentDraft, type ContentVariant } from './draft';
import { formatLength, type FieldSet } from './fieldSet';
import { VARIANT_LABELS } from './typeTexts';
import { fieldDomId } from './useSaveDraft';
import { useEditorWorkspace } from './workspace';

export interface CopyFieldsProps {
  draft: ContentDraft;
  fields: FieldSet;
  /** Length of the only video, when known (for the Short reminder). */
  videoMs?: number;
  /** Variant keys that may be added for the project's channels. */
  offers: string[];
}

function VariantSwitch({ draft, offers }: { draft: ContentDraft; offers: string[] }) {
  const { t, i18n } = useLingui();
  const { setDraft } = useEditorWorkspace();
  const keys = variantOrder(draft.variants);
  const label = (key: string) => (VARIANT_LABELS[key] === undefined ? key : i18n._(VARIANT_LABELS[key]));
  const update = (change: (held: ContentDraft) => ContentDraft) => setDraft((held) => (held === null || held.key !== draft.key ? held : change(held)));
  const channel = label(draft.variant);
  return (
    <div className="flex flex-col gap-2">
      {keys.length > 1 && (
        <Tabs aria-label={t`Copy for`} tabs={keys.map((key) => ({ value: key, label: label(key) }))} value={draft.variant} onChange={(key) => update((held) => ({ ...held, variant: key }))} />
      )}
      {draft.variant !== 'shared' && (
        <Notice
          tone="info"
          action={
            <Button
              size="small"
              type="outlined"
              color="neutral"
              disabled={draft.busy}
              onClick={() =>
                update((held) => {
                  const variants = { ...held.variants };
                  delete variants[held.variant];
                  return changeDraft(held, { variants, variant: 'shared' });
                })
              }
            >
              {t`Remove ${channel} copy`}
            </Button>
          }
        >
          {t`This copy is used for ${channel} only. Other channels use the main copy.`}
        </Notice>
      )}
      {offers.length > 0 && (
        <div className="flex flex-wrap gap-2">
          {offers.map((key) => {
            const offer = label(key);
            return (
              <Button
                key={key}
                size="small"
                type="text"
                disabled={draft.busy}
                onClick={() =>
                  update((held) => {
                    const shared = held.variants.shared!;
                    const copy: ContentVariant = JSON.parse(JSON.stringify(shared)) as ContentVariant;
                    return changeDraft(held, { variants: { ...held.variants, [key]: copy }, variant: key });
                  })
                }
              >
                {t`Different copy for ${offer}`}
              </Button>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function CopyFields({ draft, fields, videoMs, offers }: CopyFieldsProps) {
  const { t, i18n } = useLingui();
  const { setDraft } = useEditorWorkspace();
  const key = draft.variant;
  const variant = draft.variants[key];
  if (variant === undefined) return null;
  const set = (patch: Partial<ContentVariant>) =>
    setDraft((held) => (held === null || held.key !== draft.key ? held : changeVariant(held, key, patch)));
  const readOnly = draft.busy;
  const time = videoMs === undefined ? '' : formatLength(videoMs);
  return (
    <div className="flex flex-col gap-4">
      <VariantSwitch draft={draft} offers={offers} />
      <Textarea
        id={fieldDomId(`${key}.body`)}
        label={i18n._(fields.bodyLabel)}
        description={fields.bodyHint === undefined ? undefined : i18n._(fields.bodyHint)}
        error={draft.invalid[`${key}.body`]}
        value={variant.body}
        readOnly={readOnly}
        rows={6}
        onChange={(e) => set({ body: e.target.value })}
      />
      {fields.title !== 'hidden' && (
        <Input
          id={fieldDomId(`${key}.publicTitle`)}
          label={i18n._(fields.titleLabel)}
          description={fields.titleHint === undefined ? undefined : i18n._(fields.titleHint)}
          error={draft.invalid[`${key}.publicTitle`]}
          value={variant.publicTitle ?? ''}
          readOnly={readOnly}
          onChange={(e) => set({ publicTitle: e.target.value })}
        />
      )}
      {fields.shortReminder && (
        <p className="text-sm text-muted">
          {videoMs === undefined
            ? t`YouTube shows a video as a Short when it is vertical or square and up to 3:00.`
            : t`YouTube shows a video as a Short when it is vertical or square and up to 3:00. This one is ${time}.`}
        </p>
      )}
      {fields.link && (
        <Input
          id={fieldDomId(`${key}.linkUrl`)}
          label={t`Link (optional)`}
          type="url"
          description={fields.linkHint === undefined ? undefined : i18n._(fields.linkHint)}
          error={draft.invalid[`${key}.linkUrl`]}
          value={variant.linkUrl ?? ''}
          readOnly={readOnly}
          onChange={(e) => set({ linkUrl: e.target.value })}
        />
      )}
    </div>
  );
}

export function NameField({ draft }: { draft: ContentDraft }) {
  const { t } = useLingui();
  const { setDraft } = useEditorWorkspace();
  return (
    <Input
      id={fieldDomId('internalTitle')}
      label={t`Name (optional)`}
      description={t`Only you see this, to find the post later. Left empty, it’s taken from the caption or the file name.`}
      error={draft.invalid.internalTitle}
      value={draft.internalTitle}
      readOnly={draft.busy}
      onChange={(e) => {
        const value = e.target.value;
        setDraft((held) => (held === null || held.key !== draft.key ? held : changeDraft(held, { internalTitle: value })));
      }}
    />
  );
}

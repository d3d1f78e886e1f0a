// TikTok's creator settings of one post: the text, who can view it, interactions, the photo
// post's cover and music, content disclosure and the AI label. Privacy has no default and is never
// changed for the person; what the creator turned off can't be turned on here.
import { useLingui } from '@lingui/react/macro';
import { useId } from 'react';

import { Field } from '../../components/form/Field';
import { Select } from '../../components/form/Select';
import type { Issues, TikTokCreator } from './checks';
import { count, creatorPrivacyIssue, TIKTOK_MAX_CAPTION, TIKTOK_MAX_DESCRIPTION, TIKTOK_MAX_PHOTO_TITLE } from './checks';
import { CountedField, FormGroup, SwitchRow } from './formParts';
import { TIKTOK_PRIVACY, TIKTOK_PRIVACY_LABELS, type TikTokPhotoSettings, type TikTokPrivacy, type TikTokSettings } from './settings';
import { utf16Length } from './units';

export type { TikTokCreator } from './checks';

export interface TikTokSettingsFormProps {
  settings: TikTokSettings;
  /** The checks' problems by field. */
  issues: Issues;
  /** Every change, as a function of the settings it applies to (the review settings store's update). */
  onChange: (change: (old: TikTokSettings) => TikTokSettings) => void;
  creator: TikTokCreator;
  /** False until TikTok has approved orvanta for public posts: only "Only me" can be chosen. */
  audited: boolean;
  /** The photo post's photos, in order, for the cover. */
  photos?: readonly { name: string }[];
  /** Set inside a lane of the Publish sheet: the lane's scope line, and problems of choices shown in place. */
  lane?: { scope: string };
  disabled?: boolean;
}

export function TikTokSettingsForm(props: TikTokSettingsFormProps) {
  const { settings, issues, onChange, lane, disabled = false } = props;
  const { t } = useLingui();
  const counter = (text: string, limit: number) => {
    const length = count(utf16Length(text));
    const max = count(limit);
    return lane === undefined ? t`${length}/${max} characters` : t`${length}/${max} characters · ${lane.scope}`;
  };
  return (
    <div data-slot="tiktok-settings" className="flex flex-col gap-5">
      {settings.format === 'photos' ? (
        <>
          <CountedField
            label={t`Photo title`}
            value={settings.title}
            counter={counter(settings.title, TIKTOK_MAX_PHOTO_TITLE)}
            error={issues.title}
            disabled={disabled}
            onChange={(title) => onChange((old) => ({ ...old, title }))}
          />
          <CountedField
            multiline
            label={t`Photo description`}
            value={settings.description}
            counter={counter(settings.description, TIKTOK_MAX_DESCRIPTION)}
            error={issues.description}
            disabled={disabled}
            onChange={(description) => onChange((old) => ({ ...old, description }))}
          />
        </>
      ) : (
        <CountedField
          multiline
          label={t`Video caption`}
          value={settings.caption}
          counter={counter(settings.caption, TIKTOK_MAX_CAPTION)}
          error={issues.caption}
          disabled={disabled}
          onChange={(caption) => onChange((old) => ({ ...old, caption }))}
        />
      )}
      <PrivacyField {...props} />
      <Interactions {...props} />
      {settings.format === 'photos' && <PhotoChoices {...props} settings={settings} />}
      <Disclosure {...props} />
      <SwitchRow label={t`Label as AI-generated content`} checked={settings.aiGenerated} disabled={disabled} onChange={(aiGenerated) => onChange((old) => ({ ...old, aiGenerated }))} />
    </div>
  );
}

function PrivacyField({ settings, issues, onChange, creator, audited, lane, disabled = false }: TikTokSettingsFormProps) {
  const { t, i18n } = useLingui();
  const id = useId();
  const branded = settings.commercial?.brandedContent === true;
  const chosen = settings.privacyLevel;
  // A level chosen earlier that this creator no longer has stays shown by name, not offered.
  const options = TIKTOK_PRIVACY.filter((level) => creator.privacyOptions.includes(level) || level === chosen).map((level) => ({
    value: level,
    label: i18n._(TIKTOK_PRIVACY_LABELS[level]),
    disabled: !creator.privacyOptions.includes(level) || (!audited && level !== 'SELF_ONLY') || (branded && level === 'SELF_ONLY'),
  }));
  const creatorIssue = creatorPrivacyIssue(settings.privacyLevel, creator, audited);
  const error = lane === undefined ? creatorIssue : (creatorIssue ?? issues.privacyLevel);
  return (
    <Field id={id} label={t`Who can view this post`} error={error}>
      <Select
        id={id}
        options={options}
        value={settings.privacyLevel ?? ''}
        placeholder={t`Choose privacy`}
        allowClear
        disabled={disabled}
        status={error === undefined ? 'default' : 'error'}
        aria-invalid={error === undefined ? undefined : true}
        onChange={(value) => onChange((old) => ({ ...old, privacyLevel: (TIKTOK_PRIVACY as readonly string[]).includes(value ?? '') ? (value as TikTokPrivacy) : null }))}
      />
    </Field>
  );
}

function Interactions({ settings, onChange, creator, disabled = false }: TikTokSettingsFormProps) {
  const { t } = useLingui();
  const rows: { key: 'allowComment' | 'allowDuet' | 'allowStitch'; label: string; off: boolean | undefined }[] = [
    { key: 'allowComment', label: t`Comments`, off: creator.commentDisabled },
  ];
  if (settings.format === 'video') {
    rows.push({ key: 'allowDuet', label: t`Duet`, off: creator.duetDisabled }, { key: 'allowStitch', label: t`Stitch`, off: creator.stitchDisabled });
  }
  return (
    <FormGroup legend={t`Allow interactions`}>
      {rows.map(({ key, label, off }) => {
        const on = (settings as unknown as Record<string, unknown>)[key] === true;
        const turnedOff = off === true;
        return (
          <SwitchRow
            key={key}
            label={turnedOff ? t`${label} · turned off by this creator` : label}
            checked={on}
            // What the creator turned off can only be turned off here.
            disabled={disabled || (turnedOff && !on)}
            problem={turnedOff && on ? t`TikTok no longer allows ${label} for this account. Turn it off to continue.` : undefined}
            note={turnedOff && !on ? t`TikTok does not allow ${label} for this account right now.` : undefined}
            onChange={(value) => onChange((old) => ({ ...old, [key]: value }))}
          />
        );
      })}
    </FormGroup>
  );
}

function PhotoChoices({ settings, onChange, photos = [], disabled = false }: TikTokSettingsFormProps & { settings: TikTokPhotoSettings }) {
  const { t } = useLingui();
  const id = useId();
  const options = photos.map((photo, i) => {
    const number = i + 1;
    const name = photo.name;
    return { value: String(i), label: t`Photo ${number} · ${name}` };
  });
  return (
    <>
      {options.length > 0 && (
        <Field id={id} label={t`Cover photo`}>
          <Select
            id={id}
            options={options}
            value={String(settings.coverIndex)}
            disabled={disabled}
            onChange={(value) => {
              const coverIndex = Number(value);
              if (Number.isInteger(coverIndex) && coverIndex >= 0) onChange((old) => ({ ...old, coverIndex }));
            }}
          />
        </Field>
      )}
      <SwitchRow
        label={t`Let TikTok add music`}
        checked={settings.autoAddMusic}
        disabled={disabled}
        onChange={(autoAddMusic) => onChange((old) => ({ ...old, autoAddMusic }))}
      />
    </>
  );
}

function Disclosure({ settings, issues, onChange, disabled = false }: TikTokSettingsFormProps) {
  const { t } = useLingui();
  const commercial = settings.commercial;
  const onlyMe = settings.privacyLevel === 'SELF_ONLY';
  const brandedBlocked = onlyMe && commercial?.brandedContent !== true;
  const video = settings.format === 'video';
  let result: string | undefined;
  if (commercial?.brandedContent === true) result = video ? t`Your video will be labeled “Paid partnership”.` : t`Your photo will be labeled “Paid partnership”.`;
  else if (commercial?.yourBrand === true) result = video ? t`Your video will be labeled “Promotional content”.` : t`Your photo will be labeled “Promotional content”.`;
  const setCommercial = (change: (c: NonNullable<TikTokSettings['commercial']>) => TikTokSettings['commercial']) =>
    onChange((old) => (old.commercial === null ? old : { ...old, commercial: change(old.commercial) }));
  return (
    <FormGroup legend={t`Content disclosure`}>
      <SwitchRow
        label={t`This post promotes a brand, product or service`}
        checked={commercial !== null}
        disabled={disabled}
        problem={issues.commercial}
        onChange={(on) => onChange((old) => ({ ...old, commercial: on ? { yourBrand: false, brandedContent: false } : null }))}
      />
      {commercial !== null && (
        <div className="flex flex-col gap-2.5 pl-7">
          <SwitchRow
            label={t`Your brand`}
            checked={commercial.yourBrand}
            disabled={disabled}
            note={t`Labeled “Promotional content”.`}
            onChange={(yourBrand) => setCommercial((c) => ({ ...c, yourBrand }))}
          />
          <SwitchRow
            label={t`Branded content · a third-party brand`}
            checked={commercial.brandedContent}
            disabled={disabled || brandedBlocked}
            note={
              brandedBlocked
                ? t`Labeled “Paid partnership”. Not available with “Only me”: clear Who can view this post first.`
                : t`Labeled “Paid partnership”.`
            }
            onChange={(brandedContent) => setCommercial((c) => ({ ...c, brandedContent }))}
          />
          {result !== undefined && <p className="text-[13px] font-semibold">{result}</p>}
        </div>
      )}
      <p className="text-[13px] text-faint">{t`Choose one or both. Branded content cannot be “Only me”; privacy is never changed for you.`}</p>
    </FormGroup>
  );
}

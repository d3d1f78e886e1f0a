// YouTube's upload settings of one video: title, description, visibility, the audience and
// altered-content answers YouTube requires, an optional category and whether subscribers hear of it.
// None of the answers has a default.
import { useLingui } from '@lingui/react/macro';
import { useId, type ReactNode } from 'react';

import { Field } from '../../components/form/Field';
import { RadioGroup } from '../../components/form/RadioGroup';
import { Select } from '../../components/form/Select';
import type { Issues } from './checks';
import { count, YOUTUBE_MAX_DESCRIPTION_BYTES, YOUTUBE_MAX_TITLE } from './checks';
import { CountedField, FormGroup, SwitchRow } from './formParts';
import { YOUTUBE_PRIVACY, YOUTUBE_PRIVACY_LABELS, type YouTubePrivacy, type YouTubeSettings } from './settings';
import { codePointLength, utf8Bytes } from './units';

export interface YouTubeCategory {
  id: string;
  title: string;
}

export interface YouTubeSettingsFormProps {
  settings: YouTubeSettings;
  /** The checks' problems by field. */
  issues: Issues;
  /** Every change, as a function of the settings it applies to (the review settings store's update). */
  onChange: (change: (old: YouTubeSettings) => YouTubeSettings) => void;
  /** The categories the preflight lists (its `facts.categories`). */
  categories?: readonly YouTubeCategory[];
  /** Inside a lane of the Publish sheet the choices show their problems in place. */
  lane?: boolean;
  disabled?: boolean;
}

export function YouTubeSettingsForm({ settings, issues, onChange, categories = [], lane = false, disabled = false }: YouTubeSettingsFormProps) {
  const { t, i18n } = useLingui();
  const visibilityId = useId();
  const titleCount = count(codePointLength(settings.title.trim()));
  const maxTitle = count(YOUTUBE_MAX_TITLE);
  const bytes = count(utf8Bytes(settings.description));
  const maxBytes = count(YOUTUBE_MAX_DESCRIPTION_BYTES);
  const inPlace = (message: string | undefined) => (lane ? message : undefined);
  const privacyError = inPlace(issues.privacyStatus);
  return (
    <div data-slot="youtube-settings" className="flex flex-col gap-5">
      <CountedField
        label={t`Title`}
        value={settings.title}
        counter={t`${titleCount}/${maxTitle} characters · never truncated automatically`}
        error={issues.title}
        disabled={disabled}
        onChange={(title) => onChange((old) => ({ ...old, title }))}
      />
      <CountedField
        multiline
        label={t`Description`}
        value={settings.description}
        counter={t`${bytes}/${maxBytes} bytes · never truncated automatically`}
        error={issues.description}
        disabled={disabled}
        onChange={(description) => onChange((old) => ({ ...old, description }))}
      />
      <Field id={visibilityId} label={t`Visibility`} error={privacyError} description={t`YouTube may still restrict visibility for apps it has not verified.`}>
        <Select
          id={visibilityId}
          options={YOUTUBE_PRIVACY.map((value) => ({ value, label: i18n._(YOUTUBE_PRIVACY_LABELS[value]) }))}
          value={settings.privacyStatus ?? ''}
          placeholder={t`Choose visibility`}
          disabled={disabled}
          status={privacyError === undefined ? 'default' : 'error'}
          onChange={(value) => {
            if ((YOUTUBE_PRIVACY as readonly string[]).includes(value ?? '')) onChange((old) => ({ ...old, privacyStatus: value as YouTubePrivacy }));
          }}
        />
      </Field>
      <YesNo
        legend={t`Audience`}
        question={t`Is this video made for kids?`}
        yes={t`Yes, it’s made for kids`}
        no={t`No, it’s not made for kids`}
        note={t`Required by YouTube and children’s privacy law (COPPA).`}
        value={settings.madeForKids}
        problem={inPlace(issues.madeForKids)}
        disabled={disabled}
        onChange={(madeForKids) => onChange((old) => ({ ...old, madeForKids }))}
      />
      <YesNo
        legend={t`Altered or synthetic content`}
        question={t`Does it look real but is altered or generated?`}
        yes={t`Yes, it has realistic altered or synthetic content`}
        no={t`No`}
        note={t`YouTube shows a label when realistic content is altered or generated.`}
        value={settings.syntheticMedia}
        problem={inPlace(issues.syntheticMedia)}
        disabled={disabled}
        onChange={(syntheticMedia) => onChange((old) => ({ ...old, syntheticMedia }))}
      />
      {(categories.length > 0 || settings.categoryId !== undefined) && (
        <CategoryField categoryId={settings.categoryId} categories={categories} disabled={disabled} onChange={onChange} />
      )}
      <SwitchRow
        label={t`Notify subscribers`}
        checked={settings.notifySubscribers}
        disabled={disabled}
        onChange={(notifySubscribers) => onChange((old) => ({ ...old, notifySubscribers }))}
      />
    </div>
  );
}

interface YesNoProps {
  legend: string;
  question: string;
  yes: string;
  no: string;
  note: ReactNode;
  value: boolean | null;
  problem: string | undefined;
  disabled: boolean;
  onChange: (value: boolean) => void;
}

/** A question YouTube requires an answer to; nothing is chosen until the person answers. */
function YesNo({ legend, question, yes, no, note, value, problem, disabled, onChange }: YesNoProps) {
  const options = [
    { value: 'yes', label: yes, disabled },
    { value: 'no', label: no, disabled },
  ];
  return (
    <FormGroup legend={legend}>
      <p className="text-sm">{question}</p>
      <RadioGroup aria-label={question} options={options} value={value === null ? undefined : value ? 'yes' : 'no'} onChange={(v) => onChange(v === 'yes')} />
      {problem !== undefined ? (
        <p role="alert" className="text-[13px] text-bad">
          {problem}
        </p>
      ) : (
        <p className="text-[13px] text-faint">{note}</p>
      )}
    </FormGroup>
  );
}

interface CategoryFieldProps {
  categoryId: string | undefined;
  categories: readonly YouTubeCategory[];
  disabled: boolean;
  onChange: YouTubeSettingsFormProps['onChange'];
}

function CategoryField({ categoryId, categories, disabled, onChange }: CategoryFieldProps) {
  const { t } = useLingui();
  const id = useId();
  return (
    <Field id={id} label={t`Category (optional)`} description={t`Clear it to let YouTube choose.`}>
      <Select
        id={id}
        options={categories.map((c) => ({ value: c.id, label: c.title }))}
        value={categoryId ?? ''}
        placeholder={t`YouTube default`}
        allowClear
        disabled={disabled}
        onChange={(value) =>
          onChange((old) => {
            const { categoryId: _old, ...rest } = old;
            return value === undefined || value === '' ? rest : { ...rest, categoryId: value };
          })
        }
      />
    </Field>
  );
}

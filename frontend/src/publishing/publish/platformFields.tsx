// The Facebook and Threads settings as fields, in a lane of the Publish sheet or in a review's
// settings side sheet (`sheet`), which says more.
import { i18n } from '@lingui/core';
import { useLingui } from '@lingui/react/macro';

import { Button } from '../../components/ui/Button';
import { count, THREADS_MAX_LINKS, THREADS_MAX_UNITS, type Issues } from '../rules/checks';
import { CountedField } from '../rules/formParts';
import { THREADS_REPLY_LABELS, THREADS_REPLY_NOTE, type FacebookSettings, type ThreadsSettings } from '../rules/settings';
import { threadsUnits } from '../rules/units';

interface FieldsProps<S> {
  settings: S;
  issues: Issues;
  onChange: (change: (old: S) => S) => void;
  sheet?: boolean;
}

export function FacebookFields({ settings, issues, onChange, sheet = false }: FieldsProps<FacebookSettings>) {
  const { t } = useLingui();
  const label = settings.format === 'video' ? t`Video description` : settings.format === 'photo' ? t`Photo caption` : t`Message`;
  const link = settings.link ?? '';
  const strayLink = settings.format !== 'text' && link.trim() !== '';
  return (
    <>
      <CountedField
        multiline
        label={label}
        value={settings.message}
        counter={sheet ? '' : t`Changes apply to this Facebook post only.`}
        error={issues.message}
        onChange={(message) => onChange((old) => ({ ...old, message }))}
      />
      {(settings.format === 'text' || strayLink) && (
        <CountedField
          label={t`Link (optional)`}
          value={link}
          counter={strayLink ? t`Facebook only takes a link on a text post. Remove it to publish the photo or video.` : t`Only text posts can carry a link.`}
          error={issues.link}
          onChange={(next) => onChange((old) => ({ ...old, link: next }))}
        />
      )}
      {strayLink && (
        <Button
          size="small"
          type="outlined"
          className="self-start"
          onClick={() =>
            onChange((old) => {
              const { link: _gone, ...rest } = old;
              return rest;
            })
          }
        >
          {t`Remove link`}
        </Button>
      )}
      {settings.format === 'video' && (
        <CountedField label={t`Video title (optional)`} value={settings.title ?? ''} counter="" error={issues.title} onChange={(title) => onChange((old) => ({ ...old, title }))} />
      )}
    </>
  );
}

export function ThreadsFields({ settings, issues, onChange, sheet = false }: FieldsProps<ThreadsSettings>) {
  const { t } = useLingui();
  const used = count(threadsUnits(settings.text));
  const limit = count(THREADS_MAX_UNITS);
  const links = count(THREADS_MAX_LINKS);
  const replies = i18n._(THREADS_REPLY_LABELS[settings.replyControl]);
  const media = settings.altText.length;
  const described = settings.altText.filter((a) => a !== null).length;
  const field = (
    <CountedField
      multiline
      label={t`Post text`}
      value={settings.text}
      counter={
        sheet
          ? t`${used}/${limit} characters · emoji count as their UTF-8 bytes · at most ${links} links`
          : t`${used}/${limit} characters · emoji count as 2–4 · at most ${links} links. Changes apply to this Threads post only.`
      }
      error={issues.text}
      onChange={(text) => onChange((old) => ({ ...old, text }))}
    />
  );
  if (!sheet) {
    return (
      <>
        {field}
        <p className="text-[13px] text-muted">
          {t`Replies: ${replies}. Limiting replies isn’t available yet.`}
          {settings.format !== 'text' && ` ${t`Alt text: ${described} of ${media} media described, edited in the post.`}`}
        </p>
      </>
    );
  }
  return (
    <>
      {field}
      <div className="flex flex-col gap-1 text-[13px]">
        <p className="font-semibold">{t`Who can reply`}</p>
        <p>{replies}</p>
        <p className="text-muted">{i18n._(THREADS_REPLY_NOTE)}</p>
      </div>
      {media > 0 && (
        <div className="flex flex-col gap-1 text-[13px]">
          {settings.altText.map((alt, i) => {
            const number = i + 1;
            return (
              <p key={i}>
                <span className="text-muted">{t`Media ${number}`}</span> · {alt ?? t`None`}
              </p>
            );
          })}
          <p className="text-muted">{t`Image descriptions come from the post. Edit the post to change them.`}</p>
        </div>
      )}
    </>
  );
}

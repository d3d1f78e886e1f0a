// What a review sheet will send, in rows: the account and each of the platform's settings.
import { i18n } from '@lingui/core';
import { t } from '@lingui/core/macro';
import { useLingui } from '@lingui/react';
import type { ReactNode } from 'react';

import { LabelValueRow } from '../../components/ui/LabelValueRow';
import type { Platform } from '../model';
import {
  facebookFormatName,
  THREADS_REPLY_LABELS,
  TIKTOK_PRIVACY_LABELS,
  YOUTUBE_PRIVACY_LABELS,
  type FacebookSettings,
  type PlatformSettings,
  type ThreadsSettings,
  type TikTokSettings,
  type YouTubeSettings,
} from '../rules/settings';
import type { PreflightAnswer } from './preflight';

interface Summary {
  title: string;
  lines: string[];
  rows: [string, string][];
  notes: string[];
}

function filled(text: string | undefined, none: string): string {
  return text !== undefined && text.trim() !== '' ? text : none;
}

function facebookSummary(s: FacebookSettings, account: string): Summary {
  const none = t`None`;
  const rows: [string, string][] = [[t`Format`, i18n._(facebookFormatName(s.format))]];
  rows.push([s.format === 'video' ? t`Description` : t`Message`, filled(s.message, none)]);
  if (s.format === 'text' || (s.link ?? '') !== '') rows.push([t`Link`, filled(s.link, none)]);
  if (s.format === 'video') rows.push([t`Title`, filled(s.title, none)]);
  rows.push([t`Visibility`, t`Public`]);
  return { title: t`Facebook Page and post settings`, lines: [t`Publishing to ${account}`, t`Page posts are public. Facebook has no audience setting for them here.`], rows, notes: [] };
}

function threadsSummary(s: ThreadsSettings, account: string, answer: PreflightAnswer): Summary {
  const quota = answer.quota;
  const left = quota?.remaining ?? 0;
  const total = quota?.total ?? 0;
  const described = s.altText.filter((a) => a !== null).length;
  const media = s.altText.length;
  const rows: [string, string][] = [
    [t`Text`, filled(s.text, t`None`)],
    [t`Replies`, i18n._(THREADS_REPLY_LABELS[s.replyControl])],
  ];
  if (media > 0) rows.push([t`Alt text`, t`${described} of ${media} media described · edited in the content`]);
  rows.push([t`Visibility`, t`Posts follow your Threads profile privacy`]);
  return {
    title: t`Threads account and settings`,
    lines: [
      t`Posting as ${account}`,
      quota !== undefined
        ? t`${left} of ${total} posts left in the last 24 hours`
        : t`Posting limit unknown: Threads did not report it. Threads allows 250 posts per account in 24 hours.`,
    ],
    rows,
    notes: [],
  };
}

function tiktokSummary(s: TikTokSettings, account: string, answer: PreflightAnswer): Summary {
  const nickname = answer.creator?.nickname ?? account;
  const username = answer.creator?.username;
  const none = t`None`;
  const rows: [string, string][] = [];
  if (s.format === 'photos') rows.push([t`Title`, filled(s.title, none)], [t`Description`, filled(s.description, none)]);
  else rows.push([t`Caption`, filled(s.caption, none)]);
  rows.push([t`Privacy`, s.privacyLevel === null ? t`Not chosen` : i18n._(TIKTOK_PRIVACY_LABELS[s.privacyLevel])]);
  const on = [s.allowComment ? t`Comments` : null, s.format === 'video' && s.allowDuet ? t`Duet` : null, s.format === 'video' && s.allowStitch ? t`Stitch` : null].filter(
    (x): x is string => x !== null,
  );
  rows.push([t`Interactions`, on.length > 0 ? on.join(', ') : t`Off`]);
  if (s.format === 'photos') {
    const cover = s.coverIndex + 1;
    rows.push([t`Cover`, s.autoAddMusic ? t`Photo ${cover} · TikTok may add music` : t`Photo ${cover}`]);
  }
  const c = s.commercial;
  let disclosure = c === null ? t`None` : c.brandedContent ? t`Paid partnership` : c.yourBrand ? t`Promotional content` : t`Not chosen`;
  if (s.aiGenerated) disclosure += ` · ${t`AI-generated label`}`;
  rows.push([t`Disclosure`, disclosure]);
  if (answer.audit === 'unaudited') rows.push([t`Who can see it`, t`Only you, for now. TikTok posts from orvanta stay private (“Only me”) until TikTok approves orvanta for public posts.`]);
  const lines = [t`Posting as ${nickname}`];
  if (username !== undefined && username !== '') lines.push(`@${username}`);
  return { title: t`TikTok destination and settings`, lines, rows, notes: [] };
}

function youtubeSummary(s: YouTubeSettings, account: string, answer: PreflightAnswer): Summary {
  const channel = answer.channelTitle ?? account;
  const category = answer.categories?.find((c) => c.id === s.categoryId)?.title ?? s.categoryId ?? t`None`;
  const rows: [string, string][] = [
    [t`Title`, filled(s.title, t`None`)],
    [t`Description`, filled(s.description, t`None`)],
    [t`Visibility`, s.privacyStatus === null ? t`Not chosen` : i18n._(YOUTUBE_PRIVACY_LABELS[s.privacyStatus])],
    [t`Audience`, s.madeForKids === null ? t`Not chosen` : s.madeForKids ? t`Made for kids` : t`Not made for kids`],
    [t`Altered content`, s.syntheticMedia === null ? t`Not chosen` : s.syntheticMedia ? t`Yes · disclosed to viewers` : t`No`],
    [t`Category`, category],
    [t`Subscribers`, s.notifySubscribers ? t`Notified` : t`Not notified`],
  ];
  return {
    title: t`YouTube destination and settings`,
    lines: [t`Uploading to ${channel}`, t`YouTube channel`],
    rows,
    notes: [
      t`YouTube may restrict the visibility of uploads from apps it has not verified. The job shows the visibility YouTube actually applied.`,
      t`YouTube limits uploads per day, for this app and for each channel. If a limit is reached, the upload stops before anything is sent; resume it after the limit resets.`,
    ],
  };
}

export interface ReviewSummaryProps {
  platform: Platform;
  settings: PlatformSettings;
  answer: PreflightAnswer;
  account: string;
  edit: ReactNode;
}

export function ReviewSummary({ platform, settings, answer, account, edit }: ReviewSummaryProps) {
  useLingui(); // drawn again in another language
  let summary: Summary;
  if (platform === 'facebook') summary = facebookSummary(settings as FacebookSettings, account);
  else if (platform === 'threads') summary = threadsSummary(settings as ThreadsSettings, account, answer);
  else if (platform === 'tiktok') summary = tiktokSummary(settings as TikTokSettings, account, answer);
  else summary = youtubeSummary(settings as YouTubeSettings, account, answer);
  return (
    <section className="flex flex-col gap-2" data-slot="review-summary">
      <h4 className="text-sm font-semibold">{summary.title}</h4>
      {summary.lines.map((line, i) => (
        <p key={i} className="text-[13px] text-muted">
          {line}
        </p>
      ))}
      <div className="flex flex-col">
        {summary.rows.map(([label, value]) => (
          <LabelValueRow key={label} label={label}>
            <span className="break-words">{value}</span>
          </LabelValueRow>
        ))}
      </div>
      {edit}
      {summary.notes.map((note, i) => (
        <p key={i} className="text-[13px] text-muted">
          {note}
        </p>
      ))}
    </section>
  );
}

// A lane as the Publish sheet shows it: a folding card per platform with its badge, its problems,
// the platform's settings, the time and the consent to this platform's send.
import { useLingui } from '@lingui/react/macro';
import { ChevronDown } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';

import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { ConsentBox } from '../../components/ui/ConsentBox';
import { Notice } from '../../components/ui/Notice';
import { cn } from '../../lib/cn';
import type { DestinationPair } from '../../workspace/records';
import { joinNames, platformName, type Admission, type Platform } from '../model';
import type { Issues } from '../rules/checks';
import { publishConsent } from '../rules/consent';
import { ConsentSentence } from '../rules/ConsentSentence';
import {
  type FacebookSettings,
  type ThreadsSettings,
  type TikTokSettings,
  type YouTubeSettings,
} from '../rules/settings';
import { TikTokSettingsForm } from '../rules/TikTokSettingsForm';
import { YouTubeSettingsForm } from '../rules/YouTubeSettingsForm';
import { WhenControl } from '../schedule';
import { AuthorizeBanner } from './AuthorizeBanner';
import { FacebookFields, ThreadsFields } from './platformFields';
import { answerNote, badgeOf } from './laneTexts';
import { MediaPreviews } from './MediaPreviews';
import type { PublishLane } from './usePublishLane';

export interface LaneCardProps {
  platform: Platform;
  lane: PublishLane;
  accounts: readonly DestinationPair[];
  admission: Admission | undefined;
  consent: boolean;
  onConsent: (on: boolean) => void;
  /** Told after a change of the time. */
  onChanged: () => void;
  /** Raised when the main button's hint points at this lane. */
  focus: number;
  parentPanel: string;
  /** Starts a reconnection of a lapsed account. */
  onReconnect?: ((account: DestinationPair) => void) | undefined;
  /** Opens the post's media in the editor. */
  onChangeMedia?: (() => void) | undefined;
  /** Opens the sent publication in Publishing. */
  onOpenJob?: (() => void) | undefined;
}



/** A lane wants the person: it opens by itself. */
function needsPerson(lane: PublishLane, admission: Admission | undefined, consent: boolean): boolean {
  if (admission?.state === 'unknown' || admission?.state === 'failed') return true;
  if (admission !== undefined) return false;
  const phase = lane.status.phase;
  return phase === 'settings' || phase === 'blocked' || phase === 'authorize' || (phase === 'ready' && !consent);
}

/** The issues shown: fields still unchosen wait until the person touched the settings or was pointed here. */
function shownIssues(issues: Issues, unchosen: readonly string[], revealed: boolean): Issues {
  if (revealed) return issues;
  const out: Issues = {};
  for (const [field, message] of Object.entries(issues)) if (!unchosen.includes(field)) out[field] = message;
  return out;
}

export function LaneCard({ platform, lane, accounts, admission, consent, onConsent, onChanged, focus, parentPanel, onReconnect, onChangeMedia, onOpenJob }: LaneCardProps) {
  const { t } = useLingui();
  const name = platformName(platform);
  const [open, setOpen] = useState<boolean | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  const badge = badgeOf(lane, admission, consent);
  // Opened by itself once something needs the person, it stays open until they fold it.
  const wanted = needsPerson(lane, admission, consent);
  if (open === null && wanted) setOpen(true);
  const shown = open ?? wanted;
  // The main button's hint pointed here: the card opens and comes into view.
  const [seenFocus, setSeenFocus] = useState(focus);
  if (focus !== seenFocus) {
    setSeenFocus(focus);
    setOpen(true);
  }
  useEffect(() => {
    if (focus !== 0) ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [focus]);

  const lapsed = accounts.filter((a) => a.connection !== null && a.connection.state !== 'connected');
  const sent = admission?.state === 'sent';
  const unknown = admission?.state === 'unknown';
  const ready = lane.status.phase === 'ready';
  const names = accounts.map((a) => a.destination.name);
  const branded = platform === 'tiktok' && (lane.settings as TikTokSettings | null)?.commercial?.brandedContent === true;
  const later = lane.when.scheduled && (platform === 'facebook' || platform === 'youtube');
  const consentSentence = publishConsent(platform, names, later ? 'later' : 'now', branded);
  const frozen = lane.frozen;

  return (
    <div ref={ref} data-lane={platform} className="rounded-xl border border-border bg-surface">
      <button
        type="button"
        aria-expanded={shown}
        onClick={() => setOpen(!shown)}
        className="flex w-full items-center gap-3 rounded-xl px-4 py-3 text-left outline-none hover:bg-sunk focus-visible:ring-[3px] focus-visible:ring-accent-soft"
      >
        <span className="min-w-0 flex-1">
          <span className="block truncate text-sm font-medium text-text">{name}</span>
          <span className="block truncate text-[13px] text-muted">{joinNames(names)}</span>
        </span>
        <Badge tone={badge.tone}>{badge.text}</Badge>
        <ChevronDown className={cn('size-4 shrink-0 text-faint transition-transform', shown && 'rotate-180')} />
      </button>
      {shown && (
        <div className="flex flex-col gap-3 border-t border-border px-4 py-3">
          {lapsed.length > 0 && !frozen && (
            <Notice
              tone="warn"
              title={t`Reconnect ${name} to publish`}
              action={
                onReconnect !== undefined ? (
                  <Button size="small" type="outlined" onClick={() => onReconnect(lapsed[0]!)}>
                    {t`Reconnect ${name}`}
                  </Button>
                ) : undefined
              }
            >
              {(() => {
                const lapsedNames = joinNames(lapsed.map((a) => a.destination.name));
                return t`${lapsedNames} needs you to sign in to ${name} again. You come back to this sheet with your choices kept.`;
              })()}
            </Notice>
          )}
          {unknown && (
            <Notice tone="warn" title={t`Not confirmed for ${name}`}>
              {admission.message}
            </Notice>
          )}
          {admission?.state === 'failed' && (
            <Notice tone="bad" title={t`Not sent to ${name}`}>
              {admission.message}
            </Notice>
          )}
          {sent && (
            <Notice
              tone="ok"
              title={t`Sent to ${name}`}
              action={
                onOpenJob !== undefined ? (
                  <Button size="small" type="outlined" onClick={onOpenJob}>
                    {t`Open in Publishing`}
                  </Button>
                ) : undefined
              }
            >
              {t`Follow each account’s result in Publishing. ${name} can still reject a post after it is sent.`}
            </Notice>
          )}
          {!frozen && <LaneProblems platform={platform} lane={lane} parentPanel={parentPanel} accounts={accounts} onChangeMedia={onChangeMedia} />}
          {!frozen && lane.settings !== null && lane.status.phase !== 'authorize' && (
            <PlatformPart platform={platform} lane={lane} accounts={accounts} />
          )}
          {!frozen && lane.first !== undefined && (
            <WhenControl when={lane.when} {...(platform === 'youtube' ? { nowLabel: t`Upload now` } : {})} onChange={onChanged} />
          )}
          {!sent && !unknown && lane.status.phase !== 'authorize' && (
            <ConsentBox
              checked={consent}
              disabled={!ready || frozen}
              onChange={onConsent}
              title={<ConsentSentence consent={consentSentence} />}
              hint={ready ? t`Your consent is recorded with the post. Changing settings or accounts needs consent again.` : t`You can confirm once the checks pass.`}
            />
          )}
        </div>
      )}
    </div>
  );
}

interface LaneProblemsProps {
  platform: Platform;
  lane: PublishLane;
  parentPanel: string;
  accounts: readonly DestinationPair[];
  onChangeMedia?: (() => void) | undefined;
}

function LaneProblems({ platform, lane, parentPanel, accounts, onChangeMedia }: LaneProblemsProps) {
  const { t } = useLingui();
  const name = platformName(platform);
  const { phase, problems, fix } = lane.status;
  if (phase === 'authorize') {
    const account = accounts.find((a) => a.connection !== null && lane.auth?.connectionIds.includes(a.connection.id)) ?? accounts[0] ?? null;
    return <AuthorizeBanner platform={platform} account={account} parentPanel={parentPanel} />;
  }
  if (phase === 'waiting') return <p className="text-[13px] text-muted">{t`Checks start once the media is uploaded.`}</p>;
  if (phase !== 'blocked') return null;
  const untick = fix !== undefined ? t`Change the media. Or untick ${name} to publish to the other channels.` : t`Untick ${name} to publish to the other channels.`;
  return (
    <Notice
      tone="bad"
      title={t`${name} can’t take this post yet`}
      action={
        lane.error !== '' ? (
          <Button size="small" type="outlined" onClick={lane.retry}>
            {t`Check again`}
          </Button>
        ) : fix !== undefined && onChangeMedia !== undefined ? (
          <Button size="small" type="outlined" onClick={onChangeMedia}>
            {t`Change the media`}
          </Button>
        ) : undefined
      }
    >
      <ul className="flex flex-col gap-1">
        {problems.map((p, i) => (
          <li key={i}>{p}</li>
        ))}
      </ul>
      <p className="mt-1">{untick}</p>
    </Notice>
  );
}

function PlatformPart({ platform, lane, accounts }: { platform: Platform; lane: PublishLane; accounts: readonly DestinationPair[] }) {
  const { t } = useLingui();
  const settings = lane.settings!;
  const answer = lane.first;
  const unchosen = platform === 'youtube' ? ['privacyStatus', 'madeForKids', 'syntheticMedia'] : platform === 'tiktok' ? ['privacyLevel'] : ['message', 'text'];
  const issues = shownIssues(lane.issues, unchosen, lane.revealed);
  const audited = answer?.audit !== 'unaudited';
  const scheduledYouTube = platform === 'youtube' && lane.when.scheduled && answer?.audit !== undefined && answer.audit !== 'approved';
  let form: ReactNode = null;
  if (platform === 'tiktok') {
    form =
      answer?.creator === undefined ? (
        <p className="text-[13px] text-muted">{t`Settings need TikTok’s current creator options, which are not available. No earlier options are reused.`}</p>
      ) : (
        <>
          <TikTokSettingsForm
            settings={settings as TikTokSettings}
            issues={issues}
            onChange={(change) => lane.setSettings((old) => change(old as TikTokSettings))}
            creator={answer.creator}
            audited={audited}
            photos={answer.media.map((m) => ({ name: m.name }))}
            lane={{ scope: t`Changes apply to this TikTok post only.` }}
          />
          {!audited && <p className="text-[13px] text-muted">{t`Only you will see it for now. TikTok posts from orvanta stay private (“Only me”) until TikTok approves orvanta for public posts.`}</p>}
        </>
      );
  } else if (platform === 'youtube') {
    form = (
      <>
        <YouTubeSettingsForm
          settings={settings as YouTubeSettings}
          issues={issues}
          onChange={(change) => lane.setSettings((old) => change(old as YouTubeSettings))}
          categories={answer?.categories ?? []}
          lane
        />
        <p className="text-[13px] text-muted">{t`Changes apply to this YouTube upload only.`}</p>
        <p className="text-[13px] text-muted">{t`YouTube may restrict the visibility of uploads from apps it has not verified. The job shows the visibility YouTube actually applied.`}</p>
        {scheduledYouTube && <p className="text-[13px] text-warn">{t`Until Google approves orvanta, YouTube keeps this video private even after the scheduled time.`}</p>}
      </>
    );
  } else if (platform === 'facebook') {
    form = <FacebookFields settings={settings as FacebookSettings} issues={issues} onChange={(change) => lane.setSettings((old) => change(old as FacebookSettings))} />;
  } else {
    form = <ThreadsFields settings={settings as ThreadsSettings} issues={issues} onChange={(change) => lane.setSettings((old) => change(old as ThreadsSettings))} />;
  }
  return (
    <div className="flex flex-col gap-3">
      <p className="text-[13px] text-muted">{answerNote(platform, answer, accounts, settings)}</p>
      {platform === 'threads' && issues.media !== undefined && lane.status.phase !== 'blocked' && <Notice tone="warn">{issues.media}</Notice>}
      {platform === 'tiktok' && answer !== undefined && answer.media.length > 0 && <MediaPreviews media={answer.media} />}
      {form}
    </div>
  );
}

// One account's part of a publication: its state and what the platform said, its send attempts,
// and the actions that resolve it. Nothing here guesses a state: every action's answer is the
// backend's, and the sheet shows it as it comes.
import { Trans, useLingui } from '@lingui/react/macro';
import type { ReactNode } from 'react';

import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { ConsentBox } from '../../components/ui/ConsentBox';
import { Notice } from '../../components/ui/Notice';
import { isPlatform, platformName } from '../../content/model/mediaTypes';
import { formatFull, relativeTime } from '../../i18n/time';
import { useAuthorizeOpener } from '../../workspace/publishOpener';
import type { DestinationPair } from '../../workspace/records';
import { AuthorizeBanner } from '../publish/AuthorizeBanner';
import { settingsSummary, type PlatformSettings } from '../rules';
import { canReschedule, formatAt, needsRescheduling, schedulePassed } from '../schedule';
import { askToLookText, publishedWithoutLinkText, reasonTexts, targetLabel, targetTone } from '../states';
import { accountOf, TargetCounts } from '../stats/PostCounts';
import { hasStats } from '../stats/statsStore';
import { attemptResult, consentLine, type DetailPublication, type DetailTarget } from './publicationModel';
import type { TargetAction } from './targetActions';

/** What the sheet knows of an action on this target. */
export interface TargetActionState {
  busy: boolean;
  /** The success line of the last action. */
  success: string;
  error: string;
  /** The last action failed for lack of this computer's authorization. */
  authorize: boolean;
  /** The duplicate-risk box. */
  acknowledged: boolean;
}

export const IDLE: TargetActionState = { busy: false, success: '', error: '', authorize: false, acknowledged: false };

export interface TargetSectionProps {
  publication: DetailPublication;
  target: DetailTarget;
  accounts: readonly DestinationPair[];
  action: TargetActionState;
  /** Checks of posts past their time are blocked until an account is authorized here. */
  checksBlocked: boolean;
  checking: boolean;
  /** YouTube has approved orvanta's access. */
  youtubeApproved: boolean;
  paused: boolean;
  now: number;
  panelId: string;
  /** The counts load once the sheet has been on top. */
  seen: boolean;
  live: boolean;
  onAction: (target: DetailTarget, action: TargetAction) => void;
  onAcknowledge: (target: DetailTarget, acknowledged: boolean) => void;
  onReschedule: (target: DetailTarget) => void;
  onCancel: () => void;
}

function summaryOf(target: DetailTarget): string {
  if (target.settings === null || typeof target.settings !== 'object' || !isPlatform(target.provider)) return '';
  try {
    return settingsSummary(target.provider, target.settings as PlatformSettings);
  } catch {
    return '';
  }
}

export function TargetSection(props: TargetSectionProps) {
  const { t } = useLingui();
  const { publication, target, action } = props;
  const zone = publication.timeZone !== '' ? publication.timeZone : undefined;
  const summary = summaryOf(target);
  const consent = consentLine(target, zone);
  const destinationName = target.destinationName;
  return (
    <section aria-label={t`${destinationName} result`} data-target={target.id} data-state={target.state} className="flex flex-col gap-2 border-t border-border px-5 py-4 text-sm">
      <div className="flex flex-wrap items-center gap-2">
        <h4 className="font-semibold">{target.destinationName}</h4>
        <Badge tone={targetTone(target.state)}>{targetLabel(target)}</Badge>
      </div>
      <p className="text-muted">{summary === '' ? consent : `${summary} · ${consent}`}</p>
      <StateBody {...props} />
      {action.authorize && (
        <div className="flex flex-col gap-1">
          <AuthorizeBanner platform={target.provider} account={accountOf(props.accounts, target) ?? null} parentPanel={props.panelId} />
          <p>{t`Authorize it on this computer, then try again. Nothing was sent.`}</p>
        </div>
      )}
      {action.error !== '' && !action.authorize && <Notice tone="bad">{action.error}</Notice>}
      {action.success !== '' && (
        <p role="status" className="text-accent">
          {action.success}
        </p>
      )}
      <Attempts target={target} zone={zone} />
    </section>
  );
}

/** What the account's state says, with the actions that fit it. */
function StateBody(props: TargetSectionProps) {
  const { t } = useLingui();
  const { publication, target, action, now } = props;
  const name = platformName(target.provider);
  const zone = publication.timeZone !== '' ? publication.timeZone : undefined;
  const disabled = action.busy || props.paused;
  const button = (kind: TargetAction, label: string, extra: { disabled?: boolean; type?: 'outlined' | 'default' } = {}) => (
    <Button size="small" type={extra.type ?? 'outlined'} disabled={disabled || extra.disabled === true} onClick={() => props.onAction(target, kind)}>
      {label}
    </Button>
  );

  let body: ReactNode = null;
  const state = target.state;
  if (state === 'scheduled_on_platform') {
    if (schedulePassed(target, now)) {
      body = <p>{props.checking ? t`The time passed. Checking with ${name}…` : props.checksBlocked ? t`The time passed. Nothing checks it until the account is authorized on this computer.` : t`The time passed. orvanta checks with ${name} while Publishing is open.`}</p>;
    } else {
      const due = target.dueAt === null ? '' : formatFull(target.dueAt, zone);
      const publishId = target.publishId ?? '';
      body = (
        <>
          <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
            <dt className="text-muted">{t`Goes out`}</dt>
            <dd>{due}</dd>
            <dt className="text-muted">{t`Held by`}</dt>
            <dd>{t`${name} · post ${publishId}`}</dd>
          </dl>
          <p>{target.provider === 'youtube' ? t`YouTube makes this video public at that time. orvanta and this computer don’t need to be on.` : t`${name} publishes this post at that time. orvanta and this computer don’t need to be on.`}</p>
          {target.provider === 'youtube' && !props.youtubeApproved && <p className="text-warn">{t`Until Google approves orvanta, YouTube keeps this video private even after the scheduled time.`}</p>}
        </>
      );
    }
  } else if (state === 'queued' || state === 'dispatching') {
    body = <p>{t`Sending soon. It can still be cancelled until sending starts.`}</p>;
  } else if (state === 'sending') {
    body = <p>{t`Sending to ${name} now. It can no longer be cancelled from orvanta.`}</p>;
  } else if (state === 'processing') {
    const nextCheck = target.nextAt === null ? '' : relativeTime(target.nextAt, now);
    body = (
      <>
        <p>{t`${name} accepted the post and is processing it. This can take several minutes. orvanta checks it while Publishing is open on this computer.`}</p>
        {target.reason === 'finalize_started' && <p>{t`orvanta has asked ${name} to publish it, so it can no longer be cancelled from orvanta.`}</p>}
        {props.checking ? <p>{t`Checking with ${name}…`}</p> : !props.checksBlocked && nextCheck !== '' ? <p>{t`Next check ${nextCheck}.`}</p> : null}
      </>
    );
  } else if (state === 'published') {
    let line: string;
    if (target.resolvedBy === 'user') line = t`Marked as published from your check. Recorded as confirmed by you, not by ${name}.`;
    else if (target.publicPostIds.length > 0) line = t`Published on ${name}.`;
    else if (target.identityErased) line = t`Published. Its ${name} post ID was erased after the account’s data deletion request.`;
    else line = publishedWithoutLinkText(target.provider);
    body = (
      <>
        <p>{line}</p>
        {target.resolvedBy !== 'user' && target.detail !== null && <p className="text-muted">{target.detail}</p>}
        {hasStats(target.provider) ? (
          props.seen ? <TargetCounts target={target} accounts={props.accounts} parentPanel={props.panelId} live={props.live} /> : null
        ) : (
          <p className="text-muted">{t`orvanta doesn’t show stats for ${name}.`}</p>
        )}
      </>
    );
  } else if (state === 'failed') {
    const refusal = target.reason ?? t`no reason given`;
    body = (
      <>
        <p>{t`${name} refused it (${refusal}). Nothing was published.`}</p>
        <p>{t`${name} gave a definite answer, so sending again cannot create a duplicate. Fix the cause first if it is about the file.`}</p>
        <div className="flex flex-wrap gap-2">{button('send_again', t`Send again`)}</div>
      </>
    );
  } else if (needsRescheduling(target)) {
    const was = target.dueAt === null ? '' : formatAt(Date.parse(target.dueAt), zone ?? Intl.DateTimeFormat().resolvedOptions().timeZone);
    const movable = canReschedule(publication, now);
    body = (
      <>
        <p>{t`orvanta no longer holds posts until a set time, so this one wasn’t sent at ${was}.`}</p>
        <p>{movable ? t`Schedule it on ${name}, publish it now, or cancel it.` : t`${name} posts can’t be scheduled through orvanta: publish it now or cancel it.`}</p>
        <div className="flex flex-wrap gap-2">
          {movable && (
            <Button size="small" type="outlined" disabled={disabled} onClick={() => props.onReschedule(target)}>
              {t`Schedule on ${name}…`}
            </Button>
          )}
          {button('resume', t`Publish now`)}
          <Button size="small" type="outlined" color="neutral" disabled={disabled} onClick={props.onCancel}>
            {t`Cancel post`}
          </Button>
        </div>
      </>
    );
  } else if (state === 'action_required') {
    const texts = reasonTexts(target);
    const reason = target.reason ?? '';
    const account = accountOf(props.accounts, target);
    body = (
      <>
        <p>
          <strong>{texts.headline}</strong>
        </p>
        <p>{texts.advice}</p>
        {target.detail !== null && <p className="text-muted">{target.detail}</p>}
        {target.publishId !== null ? (
          <UnknownOutcomePanel {...props} />
        ) : reason === 'account_deleted' ? null : reason === 'send_interrupted' || reason === 'rate_limited' || reason === 'authorize_on_this_computer' ? (
          <div className="flex flex-wrap gap-2">
            {reason === 'authorize_on_this_computer' && account !== undefined && account.connection !== null && (
              <AuthorizeButton account={account} parentPanel={props.panelId} disabled={disabled} />
            )}
            {button('resume', t`Resume`)}
          </div>
        ) : (
          <div className="flex flex-wrap gap-2">{button('resume', t`Check again and resume`)}</div>
        )}
      </>
    );
  } else if (state === 'unknown') {
    body = (
      <>
        <p>
          <strong>{t`orvanta may have sent this post.`}</strong>
        </p>
        <p>
          {target.publishId !== null
            ? t`The request reached ${name} but no clear reply came back. Sending again could post it twice, so nothing happens automatically.`
            : t`The request reached ${name} but no clear reply came back, so there is no ${name} post ID to check. Sending again could post it twice, so nothing happens automatically.`}
        </p>
        <UnknownOutcomePanel {...props} />
      </>
    );
  } else if (state === 'cancelled') {
    let line: string;
    if (target.identityErased && target.attempts.length > 0) line = t`Cancelled after this account’s data was deleted. orvanta cannot tell whether an earlier send reached ${name}.`;
    else if (target.provider === 'youtube' && target.publishId !== null) line = t`Schedule cancelled. YouTube keeps the video private on your channel. Delete it in YouTube Studio if you don’t need it.`;
    else if (target.publishId !== null) line = t`Schedule cancelled on ${name} before its time. Nothing was published for this account.`;
    else line = t`Cancelled before sending. Nothing was posted for this account.`;
    body = <p>{line}</p>;
  }

  return body;
}

function AuthorizeButton({ account, parentPanel, disabled }: { account: DestinationPair; parentPanel: string; disabled: boolean }) {
  const { t } = useLingui();
  const open = useAuthorizeOpener();
  const connection = account.connection;
  if (open === null || connection === null) return null;
  return (
    <Button size="small" type="outlined" disabled={disabled} onClick={() => open(connection, account.destination, parentPanel)}>
      {t`Authorize on this computer`}
    </Button>
  );
}

/** The panel of a send whose outcome is unclear: look, check, confirm it's there, or knowingly send again. */
function UnknownOutcomePanel(props: TargetSectionProps) {
  const { t } = useLingui();
  const { target, action } = props;
  const name = platformName(target.provider);
  const disabled = action.busy || props.paused;
  if (target.identityErased) {
    return (
      <div data-unknown-outcome className="flex flex-col gap-2 rounded-md border border-border p-3">
        <p>{t`This ${name} account’s data was deleted at its owner’s request, so orvanta can no longer check or send this post. Look for it on ${name}: if it is there, tell us; if not, cancel this post.`}</p>
        <div className="flex flex-wrap gap-2">
          <Button size="small" type="outlined" disabled={disabled} onClick={() => props.onAction(target, 'mark_published')}>
            {t`It is on ${name}`}
          </Button>
        </div>
      </div>
    );
  }
  return (
    <div data-unknown-outcome className="flex flex-col gap-2 rounded-md border border-border p-3">
      <p>{askToLookText(target.provider, target.destinationName)}</p>
      <div className="flex flex-wrap gap-2">
        <Button size="small" type="outlined" disabled={disabled} onClick={() => props.onAction(target, 'check_status')}>
          {t`Check status now`}
        </Button>
        <Button size="small" type="outlined" disabled={disabled} onClick={() => props.onAction(target, 'mark_published')}>
          {t`It is on ${name}`}
        </Button>
      </div>
      <ConsentBox
        checked={action.acknowledged}
        disabled={disabled}
        onChange={(checked) => props.onAcknowledge(target, checked)}
        title={<Trans>It is not on {name}. I understand sending again may post it twice if {name} is only slow.</Trans>}
      />
      <div className="flex flex-wrap gap-2">
        <Button size="small" color="danger" disabled={disabled || !action.acknowledged} onClick={() => props.onAction(target, 'send_again')}>
          {t`Send again`}
        </Button>
      </div>
    </div>
  );
}

function Attempts({ target, zone }: { target: DetailTarget; zone: string | undefined }) {
  const { t } = useLingui();
  const name = platformName(target.provider);
  const attemptCount = target.attempts.length;
  if (attemptCount === 0) return <p className="text-muted">{t`Not sent yet.`}</p>;
  const postIds = target.publicPostIds.join(', ');
  return (
    <details>
      <summary className="cursor-pointer text-muted">{t`Send attempts · ${attemptCount}`}</summary>
      {postIds !== '' && <p className="mt-1">{t`${name} post ID ${postIds}`}</p>}
      <table className="mt-2 w-full text-left text-[13px]">
        <thead>
          <tr>
            <th>#</th>
            <th>{t`Started`}</th>
            <th>{t`Result`}</th>
            <th>{t`${name} post ID`}</th>
          </tr>
        </thead>
        <tbody>
          {target.attempts.map((attempt) => (
            <tr key={attempt.n}>
              <td>{attempt.n}</td>
              <td>{attempt.startedAt === '' ? '' : formatFull(attempt.startedAt, zone)}</td>
              <td>{attemptResult(attempt)}</td>
              <td>{attempt.publishId ?? t`No post ID yet`}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </details>
  );
}

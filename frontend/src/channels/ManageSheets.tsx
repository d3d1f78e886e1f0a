// The sheets that manage one account: its details and access check, disconnecting, removing,
// confirming orvanta was removed on the platform, the projects that post to it, letting agents
// publish, and the agents' consent preset.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { Link2, LogOut, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { ApiError, ChannelsError } from '../account/api';
import { Checkbox } from '../components/form/Checkbox';
import { Input } from '../components/form/Input';
import { TimeStamp } from '../components/TimeStamp';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { FoldingCard } from '../components/ui/FoldingCard';
import { LabelValueRow } from '../components/ui/LabelValueRow';
import { MenuRow } from '../components/ui/MenuRow';
import { Notice } from '../components/ui/Notice';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { SheetFooter } from '../panels/PanelFooters';
import { PanelSaveError } from '../panels/PanelSaveError';
import { useProjectPanels } from '../panels/ProjectPanels';
import { agentPublishingConsent } from '../publishing/rules/consent';
import { ConsentCheck } from '../publishing/rules/ConsentSentence';
import { Switch } from '../skills/Switch';
import { channelErrorText, permissionLabel, scopeLabels } from '../workspace/channelErrors';
import { useChannelsWorkspace, useLocalStatus } from '../workspace/ChannelsWorkspace';
import { useRecord } from '../workspace/loaders';
import { localStatus } from '../workspace/localStatus';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ConnectionRecord, DestinationPair, DestinationRecord } from '../workspace/records';
import {
  accountNeeds,
  connectionOf,
  destinationOf,
  footerAction,
  pairOf,
  presetOf,
  presetState,
  removable,
  rowBadge,
  rowState,
  shortId,
  statusNote,
  type ConsentPreset,
} from './channelsModel';
import { platformLabel } from './connectModel';
import { useKept } from './kept';
import { CredentialStoreBanner, useChannelOpeners, useStartLink, type ChannelOpeners } from './openChannels';

function errorCode(error: unknown): string {
  if (error instanceof ChannelsError) return error.code;
  if (error instanceof ApiError && typeof error.body === 'object' && error.body !== null) {
    const code = (error.body as { error?: unknown }).error;
    return typeof code === 'string' ? code : '';
  }
  return '';
}

function json(body: unknown) {
  return JSON.stringify(body);
}

/** A failed write's text, or '' while there is none. */
function failureText(error: unknown): string {
  return error === null ? '' : channelErrorText(error);
}

/** A sheet that asks before one write: what it does, then the write's button and Cancel. */
function ConfirmSheet({
  panelId,
  marker,
  gap = 'gap-3',
  label,
  danger = false,
  disabled,
  onConfirm,
  children,
}: {
  panelId: string;
  /** A data attribute the sheet carries, as `data-${marker}=""`. */
  marker?: string;
  gap?: 'gap-2' | 'gap-3';
  label: string;
  danger?: boolean;
  disabled: boolean;
  onConfirm: () => void;
  children: ReactNode;
}) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  return (
    <div className="flex min-h-full flex-col" {...(marker === undefined ? {} : { [`data-${marker}`]: '' })}>
      <div className={`flex flex-col ${gap} px-5 py-4 text-sm`}>{children}</div>
      <SheetFooter>
        <Button danger={danger} disabled={disabled} onClick={onConfirm}>
          {label}
        </Button>
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

// ---- the Manage sheet ----------------------------------------------------------------------

export function ManageSheet({ panelId, connectionId, destinationId }: { panelId: string; connectionId: string; destinationId: string | null }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const openers = useChannelOpeners();
  const pairLoaded = useRecord<unknown>(destinationId === null ? null : `/social/destinations/${destinationId}`);
  const singleLoaded = useRecord<unknown>(destinationId === null ? `/social/connections/${connectionId}` : null);
  const pairRead = useMemo(() => (pairLoaded.data === undefined ? null : pairOf(pairLoaded.data)), [pairLoaded.data]);
  const singleRead = useMemo(() => connectionOf(singleLoaded.data), [singleLoaded.data]);
  const pair = useKept(pairRead, destinationId ?? '');
  const single = useKept(singleRead, connectionId);
  const connection = destinationId === null ? single : (pair?.connection ?? null);
  const destination = pair?.destination ?? null;
  const loadError = destinationId === null ? singleLoaded.errorText : pairLoaded.errorText;
  const local = useLocalStatus(connection === null ? [] : [connection], destination === null ? [] : [destination]);

  if (connection === null) {
    return <div className="px-5 py-4">{loadError !== '' ? <Notice tone="bad">{loadError}</Notice> : <p className="text-sm text-muted">{t`Loading…`}</p>}</div>;
  }
  const platform = platformLabel(connection.provider);
  const status = localStatus(connection, destination, local.answers);
  const removed = connection.removedAt !== null;
  const note = statusNote(connection, destination);
  const badge = rowBadge({
    key: '',
    provider: connection.provider,
    name: '',
    meta: '',
    state: rowState(connection, destination),
    agents: false,
    local: status,
    connection,
    destination,
    attempt: null,
  });
  const action = removed ? null : footerAction(connection, destination, status);
  const reconnect = () => {
    if (connection.failure === 'broker_retired') openers.beginConnect({ start: connection.provider, parentId: panelId });
    else openers.beginConnect({ reconnect: connection, parentId: panelId });
  };
  const signIn = connection.name;
  const facebook = connection.provider === 'facebook';

  return (
    <div className="flex min-h-full flex-col" data-manage-sheet={connection.id}>
      <div className="flex flex-col gap-4 px-5 py-4">
        <div className="flex flex-wrap items-center gap-2">
          <p className="min-w-0 flex-1 text-sm text-muted">
            {destination === null ? t`${platform} sign-in` : destination.kind === 'page' ? t`Page · via ${signIn}` : t`${platform} account`}
          </p>
          {badge !== null && badge !== 'checking' && (
            <Badge tone={badge.tone} title={badge.tooltip}>
              {badge.text}
            </Badge>
          )}
        </div>
        {removed ? (
          <Notice>{t`This account was removed from orvanta. Connect it again to use it.`}</Notice>
        ) : (
          <>
            {destination === null && connection.state === 'connected' && connection.failure === null ? (
              <p className="text-sm">
                {facebook
                  ? t`${signIn} signed in to ${platform}, but no Page was chosen. Choose the Pages orvanta may post to.`
                  : t`${signIn} signed in to ${platform}, but no account was chosen. Choose the accounts orvanta may post to.`}
              </p>
            ) : (
              note !== null && (
                <Notice
                  tone={note.tone}
                  action={
                    note.resolve === true ? (
                      <Button size="small" type="outlined" color="neutral" onClick={() => openers.openRevocation(connection, destination?.name ?? connection.name, panelId)}>
                        {t`I removed it`}
                      </Button>
                    ) : undefined
                  }
                >
                  {note.text}
                </Notice>
              )
            )}
            {local.unavailable && <CredentialStoreBanner />}
            {destination !== null && <DestinationParts panelId={panelId} connection={connection} destination={destination} openers={openers} />}
          </>
        )}
        <Details connection={connection} destination={destination} panelId={panelId} />
        {!removed && (
          <div className="flex flex-col">
            {connection.state !== 'disconnected' && (
              <MenuRow
                icon={<LogOut />}
                label={t`Disconnect account`}
                danger
                description={<DisconnectDescription connection={connection} destination={destination} />}
                onClick={() => openers.openDisconnect(connection, destination, panelId)}
              />
            )}
            {connection.state !== 'connected' && (
              <MenuRow
                icon={<Trash2 />}
                label={t`Remove account`}
                danger
                disabled={!removable(connection)}
                description={
                  connection.revocation === 'pending'
                    ? t`Available once orvanta finishes signing out of ${platform}.`
                    : connection.revocation === 'failed'
                      ? t`Available once you confirm orvanta is removed in ${platform}.`
                      : t`Takes it off Channels, your projects and Publish. Posts already sent stay.`
                }
                onClick={() => openers.openRemove(connection, destination, panelId)}
              />
            )}
          </div>
        )}
      </div>
      <SheetFooter>
        {action === 'authorize-again' || action === 'authorize-here' ? (
          <Button onClick={() => openers.openAuthorize(connection, destination, panelId)}>{action === 'authorize-again' ? t`Authorize again` : t`Authorize on this computer`}</Button>
        ) : action !== null ? (
          <Button onClick={reconnect}>{action === 'connect-again' ? t`Connect again` : t`Reconnect`}</Button>
        ) : null}
        {destination === null && !removed && connection.state === 'connected' && connection.failure === null && (
          <Button type="outlined" color="neutral" onClick={() => openers.beginConnect({ reconnect: connection, parentId: panelId })}>
            {facebook ? t`Choose Pages` : t`Choose accounts`}
          </Button>
        )}
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Close`}
        </Button>
      </SheetFooter>
    </div>
  );
}

function DisconnectDescription({ connection, destination }: { connection: ConnectionRecord; destination: DestinationRecord | null }) {
  const { t } = useLingui();
  const signIn = connection.name;
  // The Pages beside this one under the same sign-in.
  const impact = useRecord<{ destinations?: { items?: unknown[] } }>(destination !== null && connection.provider === 'facebook' ? `/social/connections/${connection.id}/impact?limit=100` : null);
  const siblings = impact.data?.destinations?.items?.length ?? 0;
  if (destination === null) return <>{t`Signs ${signIn} out of orvanta. Nothing is posted or deleted.`}</>;
  if (siblings > 1) return <>{plural(siblings, { one: `Signs ${signIn} out: its # Page stops posting. Posts already sent stay.`, other: `Signs ${signIn} out: all # Pages stop posting. Posts already sent stay.` })}</>;
  return <>{t`Stops posting to it. Posts already sent stay.`}</>;
}

function Details({ connection, destination, panelId }: { connection: ConnectionRecord; destination: DestinationRecord | null; panelId: string }) {
  const { t } = useLingui();
  const { request } = useProjectWorkspace();
  const { invalidate, recheckLocal, forgetLocal } = useChannelsWorkspace();
  const openers = useChannelOpeners();
  const platform = platformLabel(connection.provider);
  const id = destination?.remoteId ?? connection.subject;
  const permission = destination !== null ? permissionLabel(destination.permission) : null;
  const scopes = scopeLabels(connection.scopes);

  const check = useAction(async () => {
    try {
      await request(`/social/connections/${connection.id}/check`, {
        method: 'POST',
        body: '{}',
        channels: accountNeeds(connection, destination === null ? [] : [destination]),
      });
      invalidate();
      recheckLocal();
    } catch (e) {
      if (errorCode(e) === 'connection_disconnected') void forgetLocal([connection.id], destination === null ? [] : [destination.id]);
      throw e;
    }
  });
  const code = check.error === null ? '' : errorCode(check.error);
  const authorize = code === 'channel_authorization_required' || code === 'channel_authorization_lost';

  return (
    <FoldingCard title={t`Details`}>
      <dl>
        <LabelValueRow label={t`Platform`}>{platform}</LabelValueRow>
        <LabelValueRow label={destination?.kind === 'page' ? t`Page ID` : t`Account ID`}>
          <span title={id}>{shortId(id)}</span>
        </LabelValueRow>
        <LabelValueRow label={t`Signed in as`}>{connection.name}</LabelValueRow>
        <LabelValueRow
          label={t`Last checked`}
          action={
            connection.state === 'connected' && connection.removedAt === null ? (
              <Button size="small" type="outlined" color="neutral" disabled={check.busy} onClick={() => void check.run()}>
                {t`Check now`}
              </Button>
            ) : undefined
          }
        >
          {connection.checkedAt !== null ? <TimeStamp value={connection.checkedAt} /> : t`Not checked yet`}
        </LabelValueRow>
        <LabelValueRow label={t`Permissions`}>
          {permission !== null && <span title={permission.tooltip}>{permission.label}. </span>}
          {scopes !== '' && t`Can ${scopes}`}
        </LabelValueRow>
      </dl>
      {check.error !== null && (
        <Notice
          tone="bad"
          className="mt-2"
          action={
            authorize ? (
              <Button size="small" type="outlined" color="neutral" onClick={() => openers.openAuthorize(connection, destination, panelId)}>
                {t`Authorize on this computer`}
              </Button>
            ) : undefined
          }
        >
          {authorize ? t`This computer isn’t authorized to check this account. Authorize it here to check and post from this computer.` : channelErrorText(check.error)}
        </Notice>
      )}
    </FoldingCard>
  );
}

interface ProjectItem {
  projectId: string;
  name: string;
  active: boolean;
  archived: boolean;
}

function projectItems(value: unknown): { items: ProjectItem[]; nextCursor: string | null } {
  const v = (typeof value === 'object' && value !== null ? value : {}) as { items?: unknown; nextCursor?: unknown };
  const items = Array.isArray(v.items)
    ? v.items.flatMap((raw) => {
        const x = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
        const projectId = typeof x.projectId === 'string' ? x.projectId : typeof x.id === 'string' ? x.id : '';
        if (projectId === '') return [];
        return [{ projectId, name: typeof x.name === 'string' ? x.name : '', active: x.active !== false, archived: x.archived === true || (typeof x.status === 'string' && x.status === 'archived') }];
      })
    : [];
  return { items, nextCursor: typeof v.nextCursor === 'string' && v.nextCursor !== '' ? v.nextCursor : null };
}

function DestinationParts({ panelId, connection, destination, openers }: { panelId: string; connection: ConnectionRecord; destination: DestinationRecord; openers: ChannelOpeners }) {
  const { t } = useLingui();
  const projects = useRecord<unknown>(`/social/destinations/${destination.id}/projects?limit=25`);
  const projectsData = useKept(projects.data, destination.id);
  const list = projectItems(projectsData);
  const names = list.items.filter((p) => p.active && !p.archived).map((p) => p.name);
  const inProjects = names.length === 0 ? t`In no project` : names.join(', ') + (list.nextCursor !== null ? '…' : '');
  return (
    <>
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <p className="text-sm font-medium">{t`Projects using this account`}</p>
          <p className="text-sm text-muted" data-projects-using="">
            {projectsData === null ? '…' : inProjects}
          </p>
        </div>
        <Button size="small" type="outlined" color="neutral" icon={<Link2 className="size-3.5" />} onClick={() => openers.openProjects(destination, panelId)}>
          {t`Projects`}
        </Button>
      </div>
      {(connection.state === 'connected' || destination.agentPublishing !== null) && <AgentPublishingRow panelId={panelId} connection={connection} destination={destination} openers={openers} />}
      {connection.state !== 'disconnected' && <PresetRow panelId={panelId} destination={destination} openers={openers} />}
    </>
  );
}

function AgentPublishingRow({ panelId, connection, destination, openers }: { panelId: string; connection: ConnectionRecord; destination: DestinationRecord; openers: ChannelOpeners }) {
  const { t, i18n } = useLingui();
  const { request } = useProjectWorkspace();
  const { invalidate } = useChannelsWorkspace();
  const turnOff = useAction(async () => {
    try {
      await request(`/social/destinations/${destination.id}/agent-publishing`, { method: 'PUT', body: json({ enabled: false }) });
    } finally {
      invalidate();
    }
  });
  const on = destination.agentPublishing !== null;
  const available = destination.agentPublishingAvailable;
  const page = destination.kind === 'page';
  const platform = platformLabel(destination.provider);
  const since = destination.agentPublishing !== null ? i18n.date(new Date(destination.agentPublishing.at), { dateStyle: 'medium' }) : '';
  const hint = !available
    ? destination.consentPresetAvailable
      ? t`${platform} asks you to review every post, so agents ask you for one, or use your preset.`
      : t`${platform} asks you to review every post, so agents can only ask you for one.`
    : on
      ? page
        ? t`On since ${since}. Agents you signed in to orvanta publish and schedule posts to this Page without asking you. Turning it off holds their posts not yet sent.`
        : t`On since ${since}. Agents you signed in to orvanta publish and schedule posts to this account without asking you. Turning it off holds their posts not yet sent.`
      : page
        ? t`Agents ask you to review each post. Turn on to let them publish to this Page themselves.`
        : t`Agents ask you to review each post. Turn on to let them publish to this account themselves.`;
  const change = (next: boolean) => {
    if (next) openers.openAgentPublishing({ destination, connection }, panelId);
    else void turnOff.run();
  };
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center gap-3">
        <p className="min-w-0 flex-1 text-sm font-medium">{t`Let agents publish`}</p>
        <Switch on={on} label={t`Let agents publish`} disabled={!available || turnOff.busy} onChange={change} />
      </div>
      <p className="text-[13px] text-muted">{hint}</p>
      <PanelSaveError>{failureText(turnOff.error)}</PanelSaveError>
    </div>
  );
}

export function AgentPublishingSheet({ panelId, pair }: { panelId: string; pair: DestinationPair }) {
  const { t } = useLingui();
  const { request } = useProjectWorkspace();
  const { invalidate } = useChannelsWorkspace();
  const { close } = useProjectPanels();
  const [consent, setConsent] = useState(false);
  const { destination } = pair;
  const platform = platformLabel(destination.provider);
  const page = destination.kind === 'page';
  const sentence = agentPublishingConsent(destination.name, destination.provider);
  const turnOn = useAction(async () => {
    try {
      await request(`/social/destinations/${destination.id}/agent-publishing`, { method: 'PUT', body: json({ enabled: true, textVersion: sentence.textVersion }) });
      invalidate();
      close(panelId);
    } catch (e) {
      setConsent(false);
      invalidate();
      throw e;
    }
  });
  return (
    <ConfirmSheet panelId={panelId} label={t`Turn on agent publishing`} disabled={!consent || turnOn.busy} onConfirm={() => void turnOn.run()}>
      <p>
        {page
          ? t`Agents you sign in to orvanta, including the agents in your sessions, can then publish, schedule and reschedule posts to this ${platform} Page without asking you to review each one.`
          : t`Agents you sign in to orvanta, including the agents in your sessions, can then publish, schedule and reschedule posts to this ${platform} account without asking you to review each one.`}
      </p>
      <ul className="flex list-disc flex-col gap-1 pl-5 text-muted">
        <li>{t`They post with the copy, media and settings they choose. Every post is in Publishing, marked as sent by an agent.`}</li>
        <li>{t`Turning this off holds their posts not yet sent; they wait for you in Publishing. Posts already sent are not recalled.`}</li>
        <li>
          {page
            ? t`Only this Page changes. Your other accounts still need your review, and disconnecting the account turns this off.`
            : t`Only this account changes. Your other accounts still need your review, and disconnecting the account turns this off.`}
        </li>
      </ul>
      <ConsentCheck consent={sentence} checked={consent} onChange={setConsent} hint={t`You can turn this off at any time in Channels.`} />
      <PanelSaveError>{failureText(turnOn.error)}</PanelSaveError>
    </ConfirmSheet>
  );
}

function PresetChoices({ preset }: { preset: NonNullable<ConsentPreset['preset']> }) {
  const { t } = useLingui();
  const s = preset.settings;
  const yesNo = (v: unknown) => (v === true ? t`Yes` : t`No`);
  const onOff = (v: unknown) => (v === true ? t`On` : t`Off`);
  if (preset.provider === 'youtube') {
    const privacy: Record<string, string> = { private: t`Private`, unlisted: t`Unlisted`, public: t`Public` };
    return (
      <dl>
        <LabelValueRow label={t`Visibility`}>{typeof s.privacyStatus === 'string' ? (privacy[s.privacyStatus] ?? s.privacyStatus) : t`Not chosen`}</LabelValueRow>
        <LabelValueRow label={t`Made for kids · Altered content`}>{`${yesNo(s.madeForKids)} · ${yesNo(s.syntheticMedia)}`}</LabelValueRow>
        <LabelValueRow label={t`Notify subscribers`}>{yesNo(s.notifySubscribers)}</LabelValueRow>
      </dl>
    );
  }
  const privacy: Record<string, string> = { PUBLIC_TO_EVERYONE: t`Everyone`, MUTUAL_FOLLOW_FRIENDS: t`Friends`, FOLLOWER_OF_CREATOR: t`Followers`, SELF_ONLY: t`Only me` };
  const commercial = (typeof s.commercial === 'object' && s.commercial !== null ? s.commercial : null) as { yourBrand?: unknown; brandedContent?: unknown } | null;
  const brand = commercial?.brandedContent === true ? t`Paid partnership` : commercial?.yourBrand === true ? t`Your brand` : t`No`;
  return (
    <dl>
      <LabelValueRow label={t`Who can view`}>{typeof s.privacyLevel === 'string' ? (privacy[s.privacyLevel] ?? s.privacyLevel) : t`Not chosen`}</LabelValueRow>
      <LabelValueRow label={t`Comments · Duet · Stitch`}>{`${onOff(s.allowComment)} · ${onOff(s.allowDuet)} · ${onOff(s.allowStitch)}`}</LabelValueRow>
      <LabelValueRow label={t`Branded content · AI-generated`}>{`${brand} · ${yesNo(s.aiGenerated)}`}</LabelValueRow>
      {s.autoAddMusic !== undefined && <LabelValueRow label={t`Music on photos`}>{yesNo(s.autoAddMusic)}</LabelValueRow>}
    </dl>
  );
}

function PresetRow({ panelId, destination, openers }: { panelId: string; destination: DestinationRecord; openers: ChannelOpeners }) {
  const { t, i18n } = useLingui();
  const wanted = destination.provider === 'tiktok' || destination.provider === 'youtube';
  const loaded = useRecord<unknown>(wanted ? `/social/destinations/${destination.id}/consent-preset` : null);
  const data = useKept(loaded.data, destination.id);
  if (!wanted) return null;
  if (loaded.errorText !== '') return <Notice tone="bad" title={t`Couldn’t load the agent preset`}>{loaded.errorText}</Notice>;
  const answer = data === null ? undefined : presetOf(data);
  const state = presetState(destination.provider, answer);
  if (state === 'hidden') return null;
  const platform = platformLabel(destination.provider);
  const preset = answer?.preset;
  const label = state === 'in_effect' ? t`In effect` : state === 'outdated' ? t`Outdated` : state === 'not_in_use' ? t`Not in use` : t`Off`;
  const hint =
    state === 'in_effect'
      ? t`Agents post to this account with these settings without asking you each time.`
      : state === 'empty'
        ? destination.provider === 'youtube'
          ? t`No preset. Agents ask you to review each video. To save one, tick “I let agents upload…” when you next review a video for this channel.`
          : t`No preset. Agents ask you to review each video. To save one, tick “I let agents post…” when you next review a video for this channel.`
        : state === 'outdated'
          ? t`It was saved with older consent wording, so agents ask you to review each post. Save a new one when you next review a post.`
          : t`Presets are not available for ${platform} right now, so agents ask you to review each post.`;
  const where = preset?.via === 'cli' ? t`at a terminal` : preset?.via === 'web' ? t`on the web` : t`in the desktop`;
  const saved = preset !== undefined && preset.createdAt !== '' ? i18n.date(new Date(preset.createdAt), { dateStyle: 'medium' }) : '';
  return (
    <div className="flex flex-col gap-1" data-preset-state={state}>
      <div className="flex items-center gap-2">
        <p className="min-w-0 flex-1 text-sm font-medium">{t`Agent preset`}</p>
        <Badge tone={state === 'in_effect' ? 'ok' : state === 'outdated' ? 'warn' : 'neutral'}>{label}</Badge>
      </div>
      <p className="text-[13px] text-muted">{hint}</p>
      {state === 'in_effect' && preset !== undefined && (
        <>
          <PresetChoices preset={preset} />
          <p className="text-[13px] text-muted">{t`Saved ${saved} ${where}`}</p>
        </>
      )}
      {preset !== undefined && (
        <Button size="small" type="outlined" color="neutral" className="self-start" onClick={() => openers.openPresetRevoke(destination, panelId)}>
          {t`Revoke preset`}
        </Button>
      )}
    </div>
  );
}

export function PresetRevokeSheet({ panelId, destination }: { panelId: string; destination: DestinationRecord }) {
  const { t } = useLingui();
  const { request } = useProjectWorkspace();
  const { invalidate } = useChannelsWorkspace();
  const { close } = useProjectPanels();
  const platform = platformLabel(destination.provider);
  const revoke = useAction(async () => {
    await request(`/social/destinations/${destination.id}/consent-preset/revoke`, { method: 'POST', body: '{}' });
    invalidate();
    close(panelId);
  });
  const error = failureText(revoke.error);
  return (
    <ConfirmSheet panelId={panelId} gap="gap-2" label={t`Revoke preset`} danger disabled={revoke.busy} onConfirm={() => void revoke.run()}>
      <p>{t`Agents ask you to review each ${platform} post again.`}</p>
      <p className="text-muted">{t`Posts already admitted with this preset stay in Publishing; cancel them there if needed.`}</p>
      <p className="text-muted">{t`The saved choices stay in this account’s history.`}</p>
      {error !== '' && (
        <Notice tone="bad" title={t`Couldn’t revoke the preset`}>
          {t`${error} The preset is still in effect.`}
        </Notice>
      )}
    </ConfirmSheet>
  );
}

// ---- disconnecting and removing ------------------------------------------------------------

interface ImpactDestination extends DestinationRecord {
  projects: { projectId: string; name: string }[];
}

interface Impact {
  connection: ConnectionRecord;
  destinations: ImpactDestination[];
  cut: boolean;
  activeTargets: number;
}

function useImpact(connectionId: string) {
  const { request } = useProjectWorkspace();
  const { refresh } = useChannelsWorkspace();
  return useRequest<Impact>(`${refresh}\u0000${connectionId}`, async (signal) => {
    const answer = await request<Record<string, unknown>>(`/social/connections/${connectionId}/impact?limit=100`, { signal });
    const list = (answer.destinations ?? {}) as { items?: unknown; nextCursor?: unknown };
    const impact = (answer.publicationImpact ?? {}) as { activeTargets?: unknown };
    const connection = connectionOf(answer.connection);
    if (connection === null) throw new TypeError('The account’s answer can’t be read.');
    return {
      connection,
      destinations: (Array.isArray(list.items) ? list.items : []).flatMap((raw) => {
        const d = destinationOf(raw);
        if (d === null) return [];
        const projects = (raw as { projects?: unknown }).projects;
        return [{ ...d, projects: projectItems({ items: projects }).items.map((p) => ({ projectId: p.projectId, name: p.name })) }];
      }),
      cut: typeof list.nextCursor === 'string' && list.nextCursor !== '',
      activeTargets: typeof impact.activeTargets === 'number' ? impact.activeTargets : 0,
    };
  });
}

export function DisconnectSheet({ panelId, connectionId, focus }: { panelId: string; connectionId: string; focus: DestinationRecord | null }) {
  const { t } = useLingui();
  const { request, setNotice } = useProjectWorkspace();
  const { invalidate, forgetLocal } = useChannelsWorkspace();
  const { close } = useProjectPanels();
  const impact = useImpact(connectionId);
  const [ack, setAck] = useState(false);
  const data = useKept(impact.data, connectionId);
  const disconnect = useAction(async ({ connection: c, destinations }: Impact) => {
    try {
      await request(`/social/connections/${c.id}/disconnect`, {
        method: 'POST',
        body: json({ expectedVersion: c.version, acknowledge: true }),
        channels: accountNeeds(c, destinations),
      });
      await forgetLocal(
        [c.id],
        destinations.map((d) => d.id),
      );
      invalidate();
      close(panelId);
      const title = destinations.length === 1 ? (destinations[0]?.name ?? c.name) : c.name;
      setNotice(t`${title} disconnected`);
    } catch (e) {
      if (errorCode(e) === 'connection_disconnected') void forgetLocal([c.id], destinations.map((d) => d.id));
      setAck(false);
      impact.reload();
      throw e;
    }
  });
  const version = data?.connection.version;
  const seenVersion = useRef(version);
  useEffect(() => {
    // A changed account asks for the acknowledgement again.
    if (seenVersion.current !== version) {
      seenVersion.current = version;
      setAck(false);
    }
  }, [version]);

  if (data === null) {
    return <div className="px-5 py-4">{impact.error !== null && impact.error !== undefined ? <Notice tone="bad">{channelErrorText(impact.error)}</Notice> : <p className="text-sm text-muted">{t`Loading…`}</p>}</div>;
  }
  const c = data.connection;
  const platform = platformLabel(c.provider);
  const n = data.destinations.length;
  const facebook = c.provider === 'facebook';
  const signIn = c.name;
  const heading =
    n === 0
      ? t`${platform} sign-in`
      : n === 1 && !facebook
        ? t`${platform} account`
        : facebook
          ? plural(n, { one: `${platform} sign-in · # Page`, other: `${platform} sign-in · # Pages` })
          : plural(n, { one: `${platform} sign-in · # account`, other: `${platform} sign-in · # accounts` });
  const already = c.state === 'disconnected';
  const many = n > 1;
  const focusName = focus?.name ?? '';
  const ackText = facebook
    ? focus !== null
      ? t`I understand all ${n} Pages stop posting, not just ${focusName}`
      : t`I understand all ${n} Pages of ${signIn} stop posting`
    : focus !== null
      ? t`I understand all ${n} accounts stop posting, not just ${focusName}`
      : t`I understand all ${n} accounts of ${signIn} stop posting`;
  const rest = n - 3;
  return (
    <ConfirmSheet
      panelId={panelId}
      marker="disconnect-sheet"
      label={t`Disconnect`}
      danger
      disabled={already || disconnect.busy || (many && !ack)}
      onConfirm={() => void disconnect.run(data)}
    >
      <h3 className="text-[15px] font-semibold">{heading}</h3>
      {already && <Notice>{t`This account is already disconnected.`}</Notice>}
      {data.activeTargets > 0 && (
        <Notice tone="warn" title={plural(data.activeTargets, { one: '# scheduled post will stop', other: '# scheduled posts will stop' })}>
          {t`They fail at their publish time unless you reconnect. Posts already on ${platform} stay.`}
        </Notice>
      )}
      {many && (
        <div className="flex flex-col gap-1">
          <p className="font-medium">{facebook ? t`Pages that stop posting` : t`Accounts that stop posting`}</p>
          <ul className="flex flex-col gap-1">
            {data.destinations.slice(0, 3).map((d) => {
              const inProjects = d.projects.map((p) => p.name).join(', ');
              return (
                <li key={d.id}>
                  <span className="font-medium">{d.name}</span>
                  <span className="text-muted">
                    {' · '}
                    {d.projects.length > 0 ? t`In ${inProjects}` : t`In no project`}
                    {d.agentPublishing !== null ? t` · agents publish` : ''}
                  </span>
                </li>
              );
            })}
          </ul>
          {rest > 0 && (
            <p className="text-muted">
              {data.cut
                ? facebook
                  ? t`and more Pages`
                  : t`and more accounts`
                : facebook
                  ? plural(rest, { one: 'and # more Page', other: 'and # more Pages' })
                  : plural(rest, { one: 'and # more account', other: 'and # more accounts' })}
            </p>
          )}
          <Checkbox label={ackText} checked={ack} onCheckedChange={(v) => setAck(v === true)} />
        </div>
      )}
      <p className="text-muted">{t`orvanta signs out of ${platform} for you. Nothing is deleted from ${platform}.`}</p>
      <PanelSaveError>{failureText(disconnect.error)}</PanelSaveError>
    </ConfirmSheet>
  );
}

export function RemoveSheet({ panelId, connectionId, focus }: { panelId: string; connectionId: string; focus: DestinationRecord | null }) {
  const { t } = useLingui();
  const { request, setNotice } = useProjectWorkspace();
  const { invalidate } = useChannelsWorkspace();
  const { closeAll } = useProjectPanels();
  const impact = useImpact(connectionId);
  const data = useKept(impact.data, connectionId);
  const remove = useAction(async (c: ConnectionRecord, name: string) => {
    try {
      await request(`/social/connections/${c.id}/remove`, { method: 'POST', body: json({ expectedVersion: c.version, acknowledge: true }) });
      invalidate(c.id);
      closeAll();
      setNotice(t`${name} removed`);
    } catch (e) {
      impact.reload();
      throw e;
    }
  });
  if (data === null) {
    return <div className="px-5 py-4">{impact.error !== null && impact.error !== undefined ? <Notice tone="bad">{channelErrorText(impact.error)}</Notice> : <p className="text-sm text-muted">{t`Loading…`}</p>}</div>;
  }
  const c = data.connection;
  const platform = platformLabel(c.provider);
  const n = data.destinations.length;
  const signIn = c.name;
  const facebook = c.provider === 'facebook';
  const one = data.destinations.length === 1 ? data.destinations[0]! : null;
  const inProjects = one?.projects.map((p) => p.name).join(', ') ?? '';
  const name = focus?.name ?? one?.name ?? c.name;
  const allowed = removable(c);
  const why =
    c.state === 'connected'
      ? t`This account is still connected. Disconnect it first, then remove it.`
      : c.revocation === 'pending'
        ? t`orvanta is signing out of ${platform}. Remove it when this finishes.`
        : c.revocation === 'failed'
          ? t`Remove orvanta in ${platform}’s app settings and confirm it in Manage first.`
          : '';
  return (
    <ConfirmSheet panelId={panelId} marker="remove-sheet" label={t`Remove`} danger disabled={!allowed || remove.busy} onConfirm={() => void remove.run(c, name)}>
      {one !== null && <p className="text-muted">{one.projects.length > 0 ? t`${platform} · in ${inProjects}` : t`${platform} · in no project`}</p>}
      <p>
        {n > 1
          ? facebook
            ? plural(n, {
                one: `Removes the # Page of ${signIn} from orvanta. Posts already sent stay on ${platform} and in Publishing.`,
                other: `Removes the # Pages of ${signIn} from orvanta. Posts already sent stay on ${platform} and in Publishing.`,
              })
            : plural(n, {
                one: `Removes the # account of ${signIn} from orvanta. Posts already sent stay on ${platform} and in Publishing.`,
                other: `Removes the # accounts of ${signIn} from orvanta. Posts already sent stay on ${platform} and in Publishing.`,
              })
          : t`Removes ${name} from orvanta. Posts already sent stay on ${platform} and in Publishing.`}
      </p>
      {data.activeTargets > 0 && (
        <Notice tone="warn" title={plural(data.activeTargets, { one: '# unsent post uses it', other: '# unsent posts use it' })}>
          {t`They stay in Publishing, held. To send them, connect the account again and add it back to the project.`}
        </Notice>
      )}
      {!allowed && why !== '' && <Notice tone="warn">{why}</Notice>}
      <PanelSaveError>{failureText(remove.error)}</PanelSaveError>
    </ConfirmSheet>
  );
}

export function RevocationSheet({ panelId, connection: given, focusName }: { panelId: string; connection: ConnectionRecord; focusName: string }) {
  const { t } = useLingui();
  const { request } = useProjectWorkspace();
  const { invalidate } = useChannelsWorkspace();
  const { close } = useProjectPanels();
  // The account as it is now: a confirmation carries its current version.
  const loaded = useRecord<unknown>(`/social/connections/${given.id}`);
  const connection = connectionOf(loaded.data) ?? given;
  const [ack, setAck] = useState(false);
  const platform = platformLabel(connection.provider);
  const name = focusName;
  const confirm = useAction(async () => {
    try {
      await request(`/social/connections/${connection.id}/revocation-resolved`, { method: 'POST', body: json({ expectedVersion: connection.version, acknowledge: true }) });
      invalidate();
      close(panelId);
    } catch (e) {
      setAck(false);
      loaded.reload();
      throw e;
    }
  });
  return (
    <ConfirmSheet panelId={panelId} label={t`Confirm`} disabled={!ack || confirm.busy} onConfirm={() => void confirm.run()}>
      <p>{t`Open ${platform}’s settings for ${name}, find the apps connected to it, and remove orvanta. Then confirm it here; this doesn’t change anything on ${platform}.`}</p>
      <Checkbox label={t`I removed orvanta in ${platform}’s settings`} checked={ack} onCheckedChange={(v) => setAck(v === true)} />
      <PanelSaveError>{failureText(confirm.error)}</PanelSaveError>
    </ConfirmSheet>
  );
}

// ---- projects of an account ----------------------------------------------------------------

export interface LinkDraft {
  key: string;
  kind: 'link';
  projectId: string;
  projectName: string;
  destinationId: string;
  destinationName: string;
  provider: string;
  active: boolean;
  savedActive: boolean;
  archived: boolean;
  version: number;
  busy: boolean;
  error: string;
  [field: string]: unknown;
}

function isLinkDraft(draft: unknown): draft is LinkDraft {
  return typeof draft === 'object' && draft !== null && (draft as { kind?: unknown }).kind === 'link';
}

interface LinkAnswer {
  projectId: string;
  name: string;
  active: boolean;
  archived: boolean;
  version: number;
}

export function ProjectsSheet({ panelId, destination, openers }: { panelId: string; destination: DestinationRecord; openers: ChannelOpeners }) {
  const { t } = useLingui();
  const { request } = useProjectWorkspace();
  const { refresh } = useChannelsWorkspace();
  const startLink = useStartLink();
  const [cursors, setCursors] = useState<string[]>([]);
  const after = cursors.at(-1);
  const listPath = `/social/destinations/${destination.id}/projects?limit=25${after !== undefined ? `&after=${encodeURIComponent(after)}` : ''}`;
  const linked = useRequest(`${refresh}\u0000${listPath}`, async (signal) => projectItems(await request(listPath, { signal })));
  const [search, setSearch] = useState('');
  const [findCursors, setFindCursors] = useState<string[]>([]);
  const [finding, setFinding] = useState(false);
  const findAfter = findCursors.at(-1);
  const findPath = `/projects?status=active&limit=25&search=${encodeURIComponent(search.trim())}${findAfter !== undefined ? `&cursor=${encodeURIComponent(findAfter)}` : ''}`;
  const found = useRequest(finding ? findPath : null, async (signal) => projectItems(await request(findPath, { signal })));
  const [error, setError] = useState('');
  const platform = platformLabel(destination.provider);

  const choose = async (projectId: string) => {
    setError('');
    try {
      const link = await request<LinkAnswer>(`/projects/${projectId}/destinations/${destination.id}`);
      const started = startLink({
        projectId,
        projectName: link.name,
        destinationId: destination.id,
        destinationName: destination.name,
        provider: destination.provider,
        active: link.active,
        savedActive: link.active,
        archived: link.archived,
        version: link.version,
      });
      if (started) openers.openLink(panelId);
    } catch (e) {
      setError(channelErrorText(e));
    }
  };

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-3 px-5 py-4 text-sm">
        <p className="text-muted">{t`A project posts to the accounts added to it. Taking an account out of a project never signs out of ${platform} or deletes posts.`}</p>
        <p className="font-medium">{after === undefined ? t`First projects` : t`More projects`}</p>
        {linked.data !== undefined && linked.data.items.length === 0 && <p className="text-muted">{t`Not in any project yet.`}</p>}
        <ul className="flex flex-col gap-1">
          {linked.data?.items.map((p) => (
            <li key={p.projectId}>
              <button type="button" className="text-left hover:underline" onClick={() => void choose(p.projectId)}>
                <span className="font-medium">{p.name}</span>
                <span className="text-muted">
                  {' · '}
                  {p.active ? t`Added` : t`Taken out`}
                  {p.archived ? t` · archived` : ''}
                </span>
              </button>
            </li>
          ))}
        </ul>
        <div className="flex gap-2">
          {after !== undefined && (
            <Button size="small" type="outlined" color="neutral" onClick={() => setCursors([])}>
              {t`First projects`}
            </Button>
          )}
          {linked.data?.nextCursor != null && (
            <Button size="small" type="outlined" color="neutral" onClick={() => setCursors((c) => [...c, linked.data!.nextCursor!])}>
              {t`More projects`}
            </Button>
          )}
        </div>
        <p className="font-medium">{t`Add to a project`}</p>
        <Input
          placeholder={t`Find a project`}
          aria-label={t`Find a project`}
          value={search}
          maxLength={120}
          onChange={(e) => {
            setSearch(e.target.value);
            setFindCursors([]);
            setFinding(true);
          }}
          onFocus={() => setFinding(true)}
        />
        <ul className="flex flex-col gap-1">
          {found.data?.items.map((p) => (
            <li key={p.projectId}>
              <Button size="small" type="text" onClick={() => void choose(p.projectId)}>
                {p.name}
              </Button>
            </li>
          ))}
        </ul>
        {found.data?.nextCursor != null && (
          <Button size="small" type="outlined" color="neutral" className="self-start" onClick={() => setFindCursors((c) => [...c, found.data!.nextCursor!])}>
            {t`More projects`}
          </Button>
        )}
        {error !== '' && <Notice tone="bad">{error}</Notice>}
      </div>
    </div>
  );
}

export function LinkSheet({ panelId }: { panelId: string }) {
  const { t } = useLingui();
  const { request } = useProjectWorkspace();
  const { draft, setDraft, invalidate } = useChannelsWorkspace();
  const { close } = useProjectPanels();
  if (!isLinkDraft(draft)) {
    return (
      <div className="flex min-h-full flex-col">
        <p className="px-5 py-4 text-sm">{t`Saved or discarded.`}</p>
        <SheetFooter>
          <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
            {t`Close`}
          </Button>
        </SheetFooter>
      </div>
    );
  }
  const update = (patch: Partial<LinkDraft>) => setDraft((d) => (isLinkDraft(d) ? { ...d, ...patch } : d));
  const projectName = draft.projectName;
  const save = async () => {
    update({ busy: true, error: '' });
    try {
      await request(`/projects/${draft.projectId}/destinations/${draft.destinationId}`, { method: 'PUT', body: json({ active: draft.active, expectedVersion: draft.version }) });
      setDraft(null);
      invalidate();
      close(panelId);
    } catch (e) {
      update({ busy: false, error: channelErrorText(e) });
    }
  };
  const reload = async () => {
    try {
      const link = await request<LinkAnswer>(`/projects/${draft.projectId}/destinations/${draft.destinationId}`);
      update({ active: link.active, savedActive: link.active, archived: link.archived, version: link.version, error: '' });
    } catch (e) {
      update({ error: channelErrorText(e) });
    }
  };
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-3 px-5 py-4 text-sm">
        <p className="font-semibold">{projectName}</p>
        <Checkbox
          label={t`Post to this account from ${projectName}`}
          checked={draft.active}
          disabled={draft.archived && !draft.active}
          onCheckedChange={(v) => update({ active: v === true })}
        />
        <p className="text-muted">
          {draft.archived ? t`This project is archived, so accounts can’t be added to it. You can still take one out.` : t`Adding an account to a project doesn’t post anything.`}{' '}
          {t`A project an account was taken out of can’t be deleted permanently while its history stays.`}
        </p>
        {draft.error !== '' && (
          <Notice
            tone="bad"
            title={t`Could not save`}
            action={
              <Button size="small" type="outlined" color="neutral" onClick={() => void reload()}>
                {t`Reload`}
              </Button>
            }
          >
            {draft.error}
          </Notice>
        )}
      </div>
      <SheetFooter>
        <Button disabled={draft.busy || draft.active === draft.savedActive} onClick={() => void save()}>
          {t`Save`}
        </Button>
        <Button
          type="outlined"
          color="neutral"
          onClick={() => {
            setDraft(null);
            close(panelId);
          }}
        >
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}


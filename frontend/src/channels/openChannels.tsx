// The ways into the channel sheets: starting or resuming the one connect draft, authorizing an
// account on this computer, and the sheets that manage one account.
import { useLingui } from '@lingui/react/macro';
import { Trans } from '@lingui/react/macro';
import { useCallback, useMemo } from 'react';

import { Button } from '../components/ui/Button';
import { LabelValueRow } from '../components/ui/LabelValueRow';
import { Notice } from '../components/ui/Notice';
import { SheetFooter } from '../panels/PanelFooters';
import { NARROW_WIDTH, STANDARD_WIDTH, useProjectPanels } from '../panels/ProjectPanels';
import { scopeLabels } from '../workspace/channelErrors';
import { useChannelsWorkspace, useLocalStatus } from '../workspace/ChannelsWorkspace';
import { useRecord } from '../workspace/loaders';
import { localStatus } from '../workspace/localStatus';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ConnectionRecord, DestinationPair, DestinationRecord } from '../workspace/records';
import { connectionOf, signingOut } from './channelsModel';
import { ConnectBody, ConnectSheet } from './ConnectSheet';
import { isConnectDraft, platformLabel, type ConnectDraft } from './connectModel';
import { useKept } from './kept';
import {
  AgentPublishingSheet,
  DisconnectSheet,
  LinkSheet,
  ManageSheet,
  PresetRevokeSheet,
  ProjectsSheet,
  RemoveSheet,
  RevocationSheet,
  type LinkDraft,
} from './ManageSheets';

const CONNECT_KEY = 'channel-connect';

export interface ConnectOptions {
  projectId?: string | undefined;
  projectName?: string | undefined;
  reconnect?: ConnectionRecord | undefined;
  parentId?: string | undefined;
  attemptId?: string | undefined;
  start?: string | undefined;
  authorize?: 'here' | 'again' | undefined;
  /** The authorize sheet shows the draft itself. */
  inline?: boolean | undefined;
}

export interface ChannelOpeners {
  beginConnect: (options: ConnectOptions) => void;
  resumeConnect: (parentId?: string) => void;
  openAuthorize: (connection: ConnectionRecord, destination?: DestinationRecord | null, parentId?: string) => void;
  openManage: (connection: ConnectionRecord, destination: DestinationRecord | null, parentId?: string) => void;
  openDisconnect: (connection: ConnectionRecord, focus: DestinationRecord | null, parentId?: string) => void;
  openRemove: (connection: ConnectionRecord, focus: DestinationRecord | null, parentId?: string) => void;
  openRevocation: (connection: ConnectionRecord, focusName: string, parentId?: string) => void;
  openProjects: (destination: DestinationRecord, parentId?: string) => void;
  openLink: (parentId?: string) => void;
  openAgentPublishing: (pair: DestinationPair, parentId?: string) => void;
  openPresetRevoke: (destination: DestinationRecord, parentId?: string) => void;
}

export function useChannelOpeners(): ChannelOpeners {
  const { t } = useLingui();
  const { openPanel, raise, busy } = useProjectPanels();
  const { draftRef, setDraft } = useChannelsWorkspace();
  const { setNotice } = useProjectWorkspace();

  const connectTitle = useCallback(
    () => {
      const d = draftRef.current;
      if (isConnectDraft(d) && d.authorize !== undefined && d.reconnect !== undefined) return d.reconnect.name;
      return t`Connect a channel`;
    },
    [draftRef, t],
  );

  const openers: ChannelOpeners = {
    resumeConnect: (parentId) => {
      const d = draftRef.current;
      if (d === null) return;
      if (d.kind === 'link') {
        openers.openLink(parentId);
        return;
      }
      if (raise(CONNECT_KEY)) return;
      openPanel(connectTitle, (id) => <ConnectSheet panelId={id} />, parentId, STANDARD_WIDTH, CONNECT_KEY);
    },
    beginConnect: (o) => {
      // A click the panel stack turns away (it has just closed a panel) starts nothing: a draft
      // left without its sheet would be taken for an unfinished action on the next click.
      if (o.inline !== true && busy()) return;
      const existing = draftRef.current;
      if (existing !== null) {
        const same = isConnectDraft(existing) && o.attemptId !== undefined && existing.attemptId === o.attemptId;
        if (!same) setNotice(t`Resume or discard the unfinished Channels action first.`);
        openers.resumeConnect(o.parentId);
        return;
      }
      const c = o.reconnect;
      const draft: ConnectDraft = {
        key: crypto.randomUUID(),
        kind: 'connect',
        attemptId: o.attemptId,
        start: o.start ?? c?.provider,
        reconnect: c === undefined ? undefined : { id: c.id, provider: c.provider, name: c.name, version: c.version, broker: c.broker, failure: c.failure },
        authorize: c === undefined ? undefined : o.authorize,
        projectId: o.projectId,
        projectName: o.projectName,
        linkProject: o.projectId !== undefined,
        selected: {},
        rebind: {},
        busy: false,
        error: '',
      };
      setDraft(draft);
      if (o.inline !== true) openPanel(connectTitle, (id) => <ConnectSheet panelId={id} />, o.parentId, STANDARD_WIDTH, CONNECT_KEY);
    },
    openAuthorize: (connection, destination, parentId) => {
      openPanel(
        () => connection.name,
        (id) => <AuthorizeSheet panelId={id} connectionId={connection.id} destination={destination ?? null} />,
        parentId,
        STANDARD_WIDTH,
        `channel-authorize\n${connection.id}\n${destination?.id ?? ''}`,
      );
    },
    openManage: (connection, destination, parentId) => {
      openPanel(
        () => destination?.name ?? connection.name,
        (id) => <ManageSheet panelId={id} connectionId={connection.id} destinationId={destination?.id ?? null} />,
        parentId,
        STANDARD_WIDTH,
        `channel-manage\n${connection.id}\n${destination?.id ?? ''}`,
      );
    },
    openDisconnect: (connection, focus, parentId) => {
      openPanel(
        () => t`Disconnect account`,
        (id) => <DisconnectSheet panelId={id} connectionId={connection.id} focus={focus} />,
        parentId,
        STANDARD_WIDTH,
        `channel-disconnect\n${connection.id}`,
      );
    },
    openRemove: (connection, focus, parentId) => {
      openPanel(
        () => t`Remove account`,
        (id) => <RemoveSheet panelId={id} connectionId={connection.id} focus={focus} />,
        parentId,
        STANDARD_WIDTH,
        `channel-remove\n${connection.id}`,
      );
    },
    openRevocation: (connection, focusName, parentId) => {
      openPanel(
        () => t`Confirm orvanta is removed`,
        (id) => <RevocationSheet panelId={id} connection={connection} focusName={focusName} />,
        parentId,
        NARROW_WIDTH,
        `channel-revocation\n${connection.id}`,
      );
    },
    openProjects: (destination, parentId) => {
      openPanel(
        () => t`Projects`,
        (id) => <ProjectsSheet panelId={id} destination={destination} openers={openers} />,
        parentId,
        STANDARD_WIDTH,
        `channel-projects\n${destination.id}`,
      );
    },
    openLink: (parentId) => {
      openPanel(() => t`Project`, (id) => <LinkSheet panelId={id} />, parentId, NARROW_WIDTH, 'channel-link');
    },
    openAgentPublishing: (pair, parentId) => {
      openPanel(
        () => t`Let agents publish to ${pair.destination.name}`,
        (id) => <AgentPublishingSheet panelId={id} pair={pair} />,
        parentId,
        STANDARD_WIDTH,
        `channel-agents\n${pair.destination.id}`,
      );
    },
    openPresetRevoke: (destination, parentId) => {
      openPanel(
        () => t`Stop agents posting to ${destination.name} without your review`,
        (id) => <PresetRevokeSheet panelId={id} destination={destination} />,
        parentId,
        NARROW_WIDTH,
        `channel-preset\n${destination.id}`,
      );
    },
  };
  return openers;
}

/** Starts a link draft for a project and a destination, unless another channel action is unfinished. */
export function useStartLink() {
  const { t } = useLingui();
  const { draftRef, setDraft } = useChannelsWorkspace();
  const { setNotice } = useProjectWorkspace();
  return (draft: Omit<LinkDraft, 'key' | 'kind' | 'busy' | 'error'>): boolean => {
    if (draftRef.current !== null) {
      setNotice(t`Finish or discard the current channel action first.`);
      return false;
    }
    setDraft({ ...draft, key: crypto.randomUUID(), kind: 'link', busy: false, error: '' });
    return true;
  };
}

/** The credential-store banner, with "Retry" that asks the broker again. */
export function CredentialStoreBanner() {
  const { t } = useLingui();
  const { recheckLocal } = useChannelsWorkspace();
  return (
    <Notice
      tone="warn"
      data-credential-banner=""
      action={
        <Button size="small" type="outlined" color="neutral" onClick={recheckLocal}>
          {t`Retry`}
        </Button>
      }
    >
      <Trans>
        <strong>Couldn’t read this computer’s credential store.</strong> The system keyring is locked or orvanta was denied access. Unlock it or allow access, then retry. Your channels on orvanta are unchanged.
      </Trans>
    </Notice>
  );
}

function AuthorizeSheet({ panelId, connectionId, destination }: { panelId: string; connectionId: string; destination: DestinationRecord | null }) {
  const { t, i18n } = useLingui();
  const { draft } = useChannelsWorkspace();
  const { paused } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const openers = useChannelOpeners();
  const loaded = useRecord<unknown>(`/social/connections/${connectionId}`);
  const read = useMemo(() => connectionOf(loaded.data), [loaded.data]);
  const connection = useKept(read, connectionId);
  const local = useLocalStatus(connection === null ? [] : [connection], destination === null ? [] : [destination]);

  if (isConnectDraft(draft) && draft.reconnect?.id === connectionId && draft.authorize !== undefined) return <ConnectBody panelId={panelId} draft={draft} />;
  if (connection === null) {
    return (
      <div className="px-5 py-4">
        {loaded.errorText !== '' ? <Notice tone="bad">{loaded.errorText}</Notice> : <p className="text-sm text-muted">{t`Loading…`}</p>}
      </div>
    );
  }
  const status = localStatus(connection, destination, local.answers);
  const platform = platformLabel(connection.provider);
  const since = connection.authorizedAt ?? connection.createdAt;
  const sinceDate = since !== null && since !== '' ? i18n.date(new Date(since), { dateStyle: 'medium' }) : '';
  const ready = status === 'ready';
  const again = status === 'again';
  const blocked = signingOut(connection) || connection.removedAt !== null || paused || status === 'checking';
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        <p className="text-sm text-muted">{destination?.kind === 'page' ? t`Facebook Page` : t`${platform} account`}</p>
        {local.unavailable && <CredentialStoreBanner />}
        <p className="text-sm" data-authorize-state={status ?? ''}>
          {ready ? (
            t`${platform} is authorized on this computer.`
          ) : again ? (
            <Trans>
              <strong>{platform} signed this computer out.</strong> This can happen when another computer refreshed the same sign-in. Other computers are not affected. Authorize again to post from here.
            </Trans>
          ) : (
            <Trans>
              <strong>Connected on another computer.</strong> Each computer keeps its own sign-in, so authorize this channel here to post from this computer.
            </Trans>
          )}
        </p>
        <dl>
          <LabelValueRow label={t`Account`}>{destination?.name ?? connection.name}</LabelValueRow>
          <LabelValueRow label={t`On orvanta`}>{sinceDate !== '' ? t`Connected since ${sinceDate}` : t`Connected`}</LabelValueRow>
          <LabelValueRow label={t`This computer`}>{ready ? t`Authorized` : again ? t`Signed out` : t`Not authorized`}</LabelValueRow>
          <LabelValueRow label={t`Permissions`}>{scopeLabels(connection.scopes)}</LabelValueRow>
        </dl>
        {!ready && <p className="text-sm text-muted">{t`${platform} opens in your browser. Other computers keep posting; nothing changes there. The sign-in is stored in this computer’s credential store, not on orvanta’s server.`}</p>}
      </div>
      <SheetFooter>
        {!ready && (
          <Button
            disabled={blocked}
            onClick={() => openers.beginConnect({ reconnect: connection, authorize: again ? 'again' : 'here', inline: true, parentId: panelId })}
          >
            {again ? t`Authorize again` : t`Authorize on this computer`}
          </Button>
        )}
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Close`}
        </Button>
      </SheetFooter>
    </div>
  );
}

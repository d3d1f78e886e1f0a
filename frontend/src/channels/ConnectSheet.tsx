// The connect sheet: choosing a platform, waiting on the browser, choosing Pages or accounts,
// and handing the new sign-in to this computer's credential store.
import { plural } from '@lingui/core/macro';
import { Trans, useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useRef, useState } from 'react';

import { ApiError } from '../account/api';
import { Checkbox } from '../components/form/Checkbox';
import { Badge } from '../components/ui/Badge';
import { PlatformTile } from '../components/ui/BrandLogo';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { isAbortError } from '../lib/abort';
import { isDesktop } from '../lib/ipc';
import { openUrl } from '../lib/opener';
import { useRequest } from '../lib/useRequest';
import { SheetFooter } from '../panels/PanelFooters';
import { useProjectPanels } from '../panels/ProjectPanels';
import { channelErrorText, permissionLabel } from '../workspace/channelErrors';
import { useChannelsWorkspace } from '../workspace/ChannelsWorkspace';
import { useRecord } from '../workspace/loaders';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { connectionOf, destinationOf } from './channelsModel';
import {
  AttemptPoller,
  attemptOf,
  availabilityText,
  candidateOf,
  confirmBody,
  connectionFailureText,
  handoffReason,
  isConnectDraft,
  platformLabel,
  preselect,
  providerLine,
  providerName,
  providerOf,
  signInAddressAllowed,
  tiktokPrivateNote,
  type Attempt,
  type Candidate,
  type ConnectDraft,
  type ProviderSummary,
} from './connectModel';
import { useChannelOpeners } from './openChannels';

/** Opens a sign-in address in the system browser; false when it isn't one to open or opening failed. */
export async function openSignIn(address: string): Promise<boolean> {
  if (!signInAddressAllowed(address)) return false;
  try {
    if (isDesktop()) await openUrl(address);
    else window.open(address, '_blank', 'noopener,noreferrer');
    return true;
  } catch {
    return false;
  }
}

// The attempts whose handoff this page has sent: a sheet closed and opened again mid-handoff
// never sends a second one.
const handedOff = new Set<string>();

function useConnectDraft() {
  const { draft, setDraft } = useChannelsWorkspace();
  const connect = isConnectDraft(draft) ? draft : null;
  const update = useCallback(
    (patch: Partial<ConnectDraft> | ((d: ConnectDraft) => Partial<ConnectDraft>)) =>
      setDraft((latest) => {
        if (!isConnectDraft(latest)) return latest;
        return { ...latest, ...(typeof patch === 'function' ? patch(latest) : patch) };
      }),
    [setDraft],
  );
  return { draft: connect, update, setDraft };
}

/** The connect sheet as a panel: the page's one connect draft, or word that it is gone. */
export function ConnectSheet({ panelId }: { panelId: string }) {
  const { t } = useLingui();
  const { draft } = useConnectDraft();
  const { close } = useProjectPanels();
  if (draft === null) {
    return (
      <div className="flex min-h-full flex-col">
        <div className="flex flex-col gap-2 px-5 py-4">
          <h3 className="text-[15px] font-semibold">{t`Connection saved or discarded`}</h3>
          <p className="text-sm text-muted">{t`This sheet no longer controls an unfinished connection. Publishing remains a separate review and consent operation.`}</p>
        </div>
        <SheetFooter>
          <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
            {t`Close`}
          </Button>
        </SheetFooter>
      </div>
    );
  }
  return <ConnectBody panelId={panelId} draft={draft} />;
}

/** The connect flow of one draft; the authorize sheet shows it inline too. */
export function ConnectBody({ panelId, draft }: { panelId: string; draft: ConnectDraft }) {
  const { t } = useLingui();
  const { request, setNotice } = useProjectWorkspace();
  const { invalidate } = useChannelsWorkspace();
  const { update, setDraft } = useConnectDraft();
  const { close } = useProjectPanels();
  const [partner, setPartner] = useState<ProviderSummary | null>(null);

  const start = useCallback(
    async (provider: ProviderSummary) => {
      update({ busy: true, error: '', start: provider.provider, started: true });
      try {
        const body: Record<string, unknown> = { provider: provider.provider };
        if (draft.reconnect !== undefined) {
          body.reconnectConnectionId = draft.reconnect.id;
          body.expectedVersion = draft.reconnect.version;
        }
        const answer = attemptOf(await request('/social/attempts', { method: 'POST', body: JSON.stringify(body) }));
        update({ busy: false, attemptId: answer.id, authorizeUrl: answer.authorizeUrl });
        invalidate();
        const opened = answer.authorizeUrl !== undefined && (await openSignIn(answer.authorizeUrl));
        if (!opened) update({ error: t`Could not open the system browser. Keep this attempt and retry opening consent.` });
      } catch (e) {
        update({ busy: false, error: channelErrorText(e) });
      }
    },
    [draft.reconnect, request, update, invalidate, t],
  );

  const cancel = async () => {
    const started = draft.started === true || draft.attemptId !== undefined;
    if (draft.attemptId !== undefined) {
      update({ busy: true, error: '' });
      try {
        await request(`/social/attempts/${draft.attemptId}/cancel`, { method: 'POST' });
      } catch (e) {
        if (!(e instanceof ApiError && e.status === 404)) {
          update({ busy: false, error: channelErrorText(e) });
          return;
        }
      }
      invalidate();
    }
    setDraft(null);
    close(panelId);
    if (started) setNotice(t`Cancelled — nothing was connected.`);
  };

  let body;
  if (draft.handoffFailed !== undefined) body = <HandoffFailed draft={draft} />;
  else if (draft.attemptId === undefined) {
    body =
      partner !== null ? (
        <PartnerNotice onContinue={() => void start(partner)} busy={draft.busy} />
      ) : (
        <ProviderList draft={draft} onStart={(p) => (p.broker ? setPartner(p) : void start(p))} />
      );
  } else body = <AttemptView key={draft.attemptId} draft={draft} panelId={panelId} />;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        {draft.reconnect !== undefined && draft.authorize === undefined && (
          <p className="text-sm text-muted">{t`Sign in with the same account (${draft.reconnect.name}). A different account cannot replace it.`}</p>
        )}
        {body}
        {draft.error !== '' && (
          <Notice tone="bad" data-connect-error="">
            {draft.error}
          </Notice>
        )}
      </div>
      <SheetFooter>
        {draft.handoffFailed !== undefined ? (
          <TryAgain draft={draft} />
        ) : draft.attemptId !== undefined ? (
          <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
            {t`Close`}
          </Button>
        ) : null}
        <Button type="text" danger disabled={draft.busy} className="ml-auto" onClick={() => void cancel()}>
          {draft.handoffFailed !== undefined ? t`Close` : t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

function ProviderList({ draft, onStart }: { draft: ConnectDraft; onStart: (p: ProviderSummary) => void }) {
  const { t } = useLingui();
  const loaded = useRecord<unknown>('/social/providers');
  const items = (Array.isArray((loaded.data as { items?: unknown } | undefined)?.items) ? (loaded.data as { items: unknown[] }).items : []).map(providerOf);
  const shown = draft.reconnect !== undefined ? items.filter((p) => p.provider === draft.reconnect!.provider) : items;
  const autoStarted = useRef(false);

  // A draft opened for one platform starts it by itself, unless a partner must be named first.
  useEffect(() => {
    if (autoStarted.current || draft.start === undefined || draft.started === true || loaded.data === undefined) return;
    const p = items.find((x) => x.provider === draft.start);
    if (p === undefined || !p.available || p.broker) return;
    autoStarted.current = true;
    onStart(p);
  });

  if (loaded.errorText !== '') {
    return (
      <Notice tone="bad" action={<Button size="small" type="outlined" color="neutral" onClick={loaded.reload}>{t`Retry`}</Button>}>
        {loaded.errorText}
      </Notice>
    );
  }
  if (loaded.data === undefined) return <p className="text-sm text-muted">{t`Loading…`}</p>;
  if (draft.busy && draft.started === true && draft.start !== undefined) {
    const startName = providerName(draft.start);
    return (
      <div className="flex flex-col gap-1" role="status">
        <p className="font-semibold">{t`Waiting for ${startName}…`}</p>
        <p className="text-sm text-muted">{t`Your browser opens ${startName}’s sign-in page. Finish there, then come back. This window updates by itself.`}</p>
      </div>
    );
  }
  return (
    <ul className="flex flex-col gap-3">
      {shown.map((p) => {
        const name = providerName(p.provider);
        const note = tiktokPrivateNote(p);
        return (
          <li key={p.provider} className="flex items-start gap-3 rounded-lg border border-border px-3 py-3" data-provider={p.provider}>
            <PlatformTile platform={p.provider} />
            <div className="min-w-0 flex-1">
              <div className="flex flex-wrap items-center gap-2">
                <span className="font-medium">{name}</span>
                {p.broker && <Badge tone="info">{t`Through Pellium`}</Badge>}
                {!p.available && <Badge>{t`Coming soon`}</Badge>}
              </div>
              <p className="mt-0.5 text-[13px] text-muted">{p.available ? providerLine(p) : availabilityText(p)}</p>
              {p.broker && (
                <p className="mt-0.5 text-[13px] text-muted">{t`Facebook will ask you to approve Oskary, the Meta app of our connection partner Pellium, while orvanta’s own app is in Meta review.`}</p>
              )}
              {note !== '' && <p className="mt-0.5 text-[13px] text-muted">{note}</p>}
            </div>
            {p.available && (
              <Button size="small" disabled={draft.busy} onClick={() => onStart(p)}>
                {t`Connect ${name}`}
              </Button>
            )}
          </li>
        );
      })}
    </ul>
  );
}

function PartnerNotice({ onContinue, busy }: { onContinue: () => void; busy: boolean }) {
  const { t } = useLingui();
  return (
    <div className="flex flex-col gap-3 text-sm">
      <p className="font-semibold">{t`Facebook will show “Oskary”, not orvanta.`}</p>
      <p>{t`Oskary is the Meta app of Pellium, the partner that connects your Page while our own app is in Meta review.`}</p>
      <p>{t`Pellium keeps the Facebook access for this connection. orvanta stores only a reference to it and sends your posts through Pellium.`}</p>
      <dl className="flex flex-col gap-2">
        <div>
          <dt className="font-medium">{t`You approve`}</dt>
          <dd className="text-muted">{t`Listing your Pages, reading engagement and posting to the Page you pick`}</dd>
        </div>
        <div>
          <dt className="font-medium">{t`One Page`}</dt>
          <dd className="text-muted">{t`Each connection reaches one Page. To add another Page, connect again.`}</dd>
        </div>
        <div>
          <dt className="font-medium">{t`Later`}</dt>
          <dd className="text-muted">{t`When orvanta’s own app is approved you connect once more; we tell you on this page.`}</dd>
        </div>
      </dl>
      <p>{t`Connecting is not permission to post anything automatically.`}</p>
      <Button disabled={busy} onClick={onContinue} className="self-start">
        {t`Continue to Facebook`}
      </Button>
    </div>
  );
}

interface Followed {
  attempt: Attempt | null;
  gone: boolean;
  error: unknown;
  paused: number;
}

/** Follows the attempt while the sheet shows it. */
function useFollowedAttempt(attemptId: string) {
  const { request } = useProjectWorkspace();
  const [followed, setFollowed] = useState<Followed>({ attempt: null, gone: false, error: null, paused: 0 });
  const poller = useRef<AttemptPoller | null>(null);
  useEffect(() => {
    const p = new AttemptPoller(async () => attemptOf(await request(`/social/attempts/${attemptId}`)), {
      onAttempt: (attempt) => setFollowed((was) => ({ ...was, attempt, error: null })),
      onGone: () => setFollowed((was) => ({ ...was, gone: true })),
      onError: (error) => setFollowed((was) => ({ ...was, error })),
      onPause: (paused) => setFollowed((was) => ({ ...was, paused })),
    });
    poller.current = p;
    p.start();
    return () => p.stop();
  }, [attemptId, request]);
  const pollOnce = useCallback(() => void poller.current?.pollOnce(), []);
  const setAttempt = useCallback((attempt: Attempt) => setFollowed((was) => ({ ...was, attempt })), []);
  return { ...followed, pollOnce, setAttempt };
}

function AttemptView({ draft, panelId }: { draft: ConnectDraft; panelId: string }) {
  const { t } = useLingui();
  const { request, setNotice, paused: sessionPaused } = useProjectWorkspace();
  const { invalidate, recheckLocal } = useChannelsWorkspace();
  const { update, setDraft } = useConnectDraft();
  const { close } = useProjectPanels();
  const followed = useFollowedAttempt(draft.attemptId!);
  const { attempt } = followed;

  // The sign-in is confirmed: this computer fetches its tokens, once.
  const phase = attempt?.phase;
  useEffect(() => {
    if (attempt === null || phase !== 'confirmed' || handedOff.has(attempt.id) || draft.handoffFailed !== undefined || followed.paused > 0 || sessionPaused) return;
    handedOff.add(attempt.id);
    const authorizing = draft.authorize !== undefined;
    const name = draft.reconnect?.name ?? attempt.name ?? '';
    void (async () => {
      try {
        await request(`/social/attempts/${attempt.id}/handoff`, { method: 'POST' });
        recheckLocal();
        invalidate();
        setDraft(null);
        if (authorizing) {
          close(panelId);
          setNotice(t`${name} is authorized on this computer.`);
        }
      } catch (e) {
        // A handoff cut off (the session paused, the account changed) may be sent again.
        if (isAbortError(e)) {
          handedOff.delete(attempt.id);
          return;
        }
        const connectionId = attempt.result?.connectionId ?? draft.reconnect?.id ?? '';
        update({ handoffFailed: { connectionId, reason: handoffReason(e) } });
      }
    })();
  }, [attempt, phase, draft.handoffFailed, draft.authorize, draft.reconnect, followed.paused, sessionPaused, request, recheckLocal, invalidate, setDraft, update, close, panelId, setNotice, t]);

  const reopen = async () => {
    const address = draft.authorizeUrl;
    const opened = address !== undefined && (await openSignIn(address));
    update({ error: opened ? '' : t`Could not open the system browser. Keep this attempt and retry opening consent.` });
  };

  const platform = platformLabel(attempt?.provider ?? draft.start ?? draft.reconnect?.provider ?? '');
  const checkRow = (
    <div className="flex flex-wrap gap-2">
      <Button size="small" type="outlined" color="neutral" onClick={followed.pollOnce}>
        {t`Check connection result`}
      </Button>
      {draft.authorizeUrl !== undefined && (
        <Button size="small" type="outlined" color="neutral" onClick={() => void reopen()}>
          {t`Open the browser again`}
        </Button>
      )}
    </div>
  );
  const problem =
    followed.gone ? (
      <Notice tone="bad">{t`This connection, attempt or project is no longer available to this session.`}</Notice>
    ) : followed.error !== null ? (
      <Notice tone="bad" title={t`Could not check the connection`}>
        {channelErrorText(followed.error)}
      </Notice>
    ) : null;

  if (attempt === null || attempt.phase === 'pending' || attempt.phase === 'exchanging') {
    const waitingName = attempt?.name ?? null;
    if (draft.authorize !== undefined) {
      return (
        <div className="flex flex-col gap-3" role="status" data-connect-waiting="">
          <p className="text-sm">
            <Trans>
              <strong>Waiting for {platform} in your browser…</strong> Approve orvanta there, then come back. The link stays valid for 10 minutes.
            </Trans>
          </p>
          {draft.authorizeUrl !== undefined && (
            <Button size="small" type="outlined" color="neutral" className="self-start" onClick={() => void reopen()}>
              {t`Open the link again`}
            </Button>
          )}
          {problem}
        </div>
      );
    }
    return (
      <div className="flex flex-col gap-3" role="status" data-connect-waiting="">
        <p className="font-semibold">{waitingName !== null ? t`Waiting for ${waitingName}…` : attempt === null ? t`Checking the sign-in…` : t`Waiting for ${platform}…`}</p>
        <p className="text-sm text-muted">
          {draft.authorizeUrl === undefined && attempt?.phase === 'pending'
            ? t`Finish in the browser window where you started. If it was closed, cancel and connect again.`
            : attempt?.broker === true
              ? t`Approve Oskary on Facebook and pick one Page. This sheet updates by itself when Pellium reports the connection.`
              : t`Finish signing in in your browser, then come back. This window updates by itself.`}
        </p>
        {checkRow}
        {problem}
      </div>
    );
  }
  if (attempt.phase === 'selection') {
    return (
      <>
        <CandidateChoice panelId={panelId} draft={draft} attempt={attempt} onConfirmed={followed.setAttempt} onReload={followed.pollOnce} />
        {problem}
      </>
    );
  }
  if (attempt.phase === 'confirmed') {
    return (
      <p className="text-sm" role="status" data-connect-saving="">
        {t`Saving the sign-in on this computer…`}
      </p>
    );
  }
  const heading = attempt.phase === 'failed' ? t`Sign-in failed` : attempt.phase === 'cancelled' ? t`Sign-in cancelled` : t`Sign-in expired`;
  const failure = attempt.failure !== null ? connectionFailureText(attempt.provider, attempt.failure, attempt.broker) : null;
  return (
    <div className="flex flex-col gap-2" role="alert" data-connect-ended={attempt.phase}>
      <p className="font-semibold">{heading}</p>
      <p className="text-sm" title={failure?.tooltip}>
        {failure?.text ?? t`${platform} didn’t finish the sign-in.`}
      </p>
      <p className="text-sm text-muted">{t`Nothing was saved. Cancel this attempt and connect again.`}</p>
    </div>
  );
}

interface CandidatePage {
  items: Candidate[];
  nextCursor: string | null;
}

function CandidateChoice({
  panelId,
  draft,
  attempt,
  onConfirmed,
  onReload,
}: {
  panelId: string;
  draft: ConnectDraft;
  attempt: Attempt;
  onConfirmed: (a: Attempt) => void;
  onReload: () => void;
}) {
  const { t } = useLingui();
  const openers = useChannelOpeners();
  const { request } = useProjectWorkspace();
  const { update } = useConnectDraft();
  const [cursors, setCursors] = useState<string[]>([]);
  const [round, setRound] = useState(0);
  const after = cursors.at(-1);
  const path = `/social/attempts/${attempt.id}/candidates?limit=25${after !== undefined ? `&after=${encodeURIComponent(after)}` : ''}`;
  const loaded = useRequest<CandidatePage>(`${round}\u0000${path}`, async (signal) => {
    const answer = await request<{ items?: unknown; nextCursor?: unknown }>(path, { signal });
    return {
      items: Array.isArray(answer?.items) ? answer.items.map(candidateOf) : [],
      nextCursor: typeof answer?.nextCursor === 'string' && answer.nextCursor !== '' ? answer.nextCursor : null,
    };
  });
  const preselected = useRef(false);
  const max = attempt.maxSelection;
  const authorizing = draft.authorize !== undefined;
  useEffect(() => {
    if (preselected.current || loaded.data === undefined || after !== undefined) return;
    preselected.current = true;
    if (Object.keys(draft.selected).length > 0) return;
    const chosen = preselect(loaded.data.items, max, draft.reconnect?.id, authorizing);
    if (Object.keys(chosen).length > 0) update({ selected: chosen });
  }, [loaded.data, after, draft.selected, draft.reconnect, max, authorizing, update]);

  const facebook = attempt.provider === 'facebook';
  const selectedCount = Object.keys(draft.selected).length;
  const toggle = (c: Candidate, on: boolean) =>
    update((d) => {
      const selected = max === 1 ? {} : { ...d.selected };
      if (on) selected[c.remoteId] = c;
      else delete selected[c.remoteId];
      return { selected, error: '' };
    });

  const confirm = async () => {
    if (selectedCount === 0) {
      update({ error: t`Choose at least one. Nothing is chosen for you.` });
      return;
    }
    update({ busy: true, error: '' });
    try {
      const answer = attemptOf(await request(`/social/attempts/${attempt.id}/confirm`, { method: 'POST', body: JSON.stringify(confirmBody(draft, attempt.version)) }));
      update({ busy: false });
      onConfirmed(answer);
    } catch (e) {
      update({ busy: false, error: channelErrorText(e) });
    }
  };
  const discover = async () => {
    update({ busy: true, error: '' });
    try {
      await request(`/social/attempts/${attempt.id}/discover`, { method: 'POST' });
      update({ busy: false });
      setCursors([]);
      setRound((n) => n + 1);
    } catch (e) {
      update({ busy: false, error: channelErrorText(e) });
    }
  };
  const reload = () => {
    update({ selected: {}, rebind: {}, error: '' });
    preselected.current = false;
    setCursors([]);
    setRound((n) => n + 1);
    onReload();
  };

  const seeWhere = (c: Candidate) => {
    const d = destinationOf({ id: c.existingId, connectionId: c.existingConnectionId, provider: attempt.provider, name: c.name });
    if (d !== null) openers.openProjects(d, panelId);
  };
  const items = loaded.data?.items ?? [];
  const confirmLabel = facebook
    ? plural(selectedCount, { one: 'Connect # Page', other: 'Connect # Pages' })
    : plural(selectedCount, { one: 'Connect # account', other: 'Connect # accounts' });
  const linkProjectName = draft.projectName ?? '';
  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm font-medium">{after === undefined ? t`First choices` : t`More choices`}</p>
      {loaded.error !== null && loaded.error !== undefined && <Notice tone="bad">{channelErrorText(loaded.error)}</Notice>}
      {loaded.data !== undefined && items.length === 0 && (
        <p className="text-sm text-muted">
          {facebook
            ? t`No Pages you can post to were found. Check your role on your Pages, or sign in with another account.`
            : t`No accounts you can post to were found. Check the permissions you gave orvanta, or sign in with another account.`}
        </p>
      )}
      <ul className="flex flex-col gap-2" data-candidates="">
        {items.map((c) => (
          <CandidateItem key={c.remoteId} candidate={c} draft={draft} onToggle={toggle} onSeeWhere={seeWhere} />
        ))}
      </ul>
      <div className="flex flex-wrap gap-2">
        {after !== undefined && (
          <Button size="small" type="outlined" color="neutral" onClick={() => setCursors([])}>
            {t`First choices`}
          </Button>
        )}
        {loaded.data?.nextCursor != null && (
          <Button size="small" type="outlined" color="neutral" onClick={() => setCursors((c) => [...c, loaded.data!.nextCursor!])}>
            {t`More choices`}
          </Button>
        )}
        {!attempt.discoveryComplete && (
          <Button size="small" type="outlined" color="neutral" disabled={draft.busy} onClick={() => void discover()}>
            {t`Look for more Pages`}
          </Button>
        )}
        <Button size="small" type="text" onClick={reload}>
          {t`Reload choices`}
        </Button>
      </div>
      <p className="text-sm text-muted">{t`${selectedCount} selected · up to ${max} at a time.`}</p>
      {draft.projectId !== undefined && draft.reconnect === undefined && (
        <Checkbox label={t`Add them to ${linkProjectName}`} checked={draft.linkProject} onCheckedChange={(v) => update({ linkProject: v === true })} />
      )}
      <Button className="self-start" disabled={draft.busy || selectedCount > max} onClick={() => void confirm()}>
        {confirmLabel}
      </Button>
    </div>
  );
}

function CandidateItem({
  candidate: c,
  draft,
  onToggle,
  onSeeWhere,
}: {
  candidate: Candidate;
  draft: ConnectDraft;
  onToggle: (c: Candidate, on: boolean) => void;
  onSeeWhere: (c: Candidate) => void;
}) {
  const { t } = useLingui();
  const { update } = useConnectDraft();
  const can = c.permission === 'observed';
  const elsewhere = c.existingConnectionId !== null && c.existingConnectionId !== draft.reconnect?.id;
  return (
    <li className="rounded-lg border border-border px-3 py-2">
      <Checkbox
        label={c.name}
        checked={draft.selected[c.remoteId] !== undefined}
        disabled={!can || draft.busy}
        onCheckedChange={(v) => onToggle(c, v === true)}
        helperText={can ? undefined : permissionLabel(c.permission).label}
      />
      {elsewhere && can && (
        <div className="mt-2 flex flex-col items-start gap-2 pl-7">
          {c.existingId !== null && (
            <Button size="small" type="text" onClick={() => onSeeWhere(c)}>
              {t`See where this Page is used now`}
            </Button>
          )}
          <Checkbox
            label={t`Post to this Page through this sign-in, in every project`}
            checked={draft.rebind[c.remoteId] === true}
            onCheckedChange={(v) => update((d) => ({ rebind: { ...d.rebind, [c.remoteId]: v === true } }))}
          />
        </div>
      )}
    </li>
  );
}

function HandoffFailed({ draft }: { draft: ConnectDraft }) {
  const reason = draft.handoffFailed?.reason;
  return (
    <Notice tone="bad" data-handoff-failed={reason}>
      {reason === 'expired' ? (
        <Trans>
          <strong>This computer didn’t receive the sign-in.</strong> It expired before it arrived, so nothing was saved here. Your channel is unchanged on other computers. Try again.
        </Trans>
      ) : reason === 'store' ? (
        <Trans>
          <strong>This computer didn’t receive the sign-in.</strong> This computer’s credential store couldn’t save it, so nothing was saved here. Your channel is unchanged on other computers. Try again.
        </Trans>
      ) : (
        <Trans>
          <strong>This computer didn’t receive the sign-in.</strong> It didn’t arrive, so nothing was saved here. Your channel is unchanged on other computers. Try again.
        </Trans>
      )}
    </Notice>
  );
}

/** Starts the draft again as an authorization of the connection the sign-in landed in. */
function TryAgain({ draft }: { draft: ConnectDraft }) {
  const { t } = useLingui();
  const { request } = useProjectWorkspace();
  const { update } = useConnectDraft();
  const retry = async () => {
    const failed = draft.handoffFailed;
    if (failed === undefined) return;
    update({ busy: true, error: '' });
    try {
      let reconnect = draft.reconnect;
      if (reconnect === undefined || reconnect.id !== failed.connectionId) {
        const c = connectionOf(await request(`/social/connections/${failed.connectionId}`));
        if (c === null) throw new TypeError('The account’s answer can’t be read.');
        reconnect = { id: c.id, provider: c.provider, name: c.name, version: c.version, broker: c.broker, failure: c.failure };
      }
      update({
        busy: false,
        reconnect,
        authorize: draft.authorize ?? 'here',
        attemptId: undefined,
        authorizeUrl: undefined,
        handoffFailed: undefined,
        started: false,
        start: undefined,
        selected: {},
        rebind: {},
      });
    } catch (e) {
      update({ busy: false, error: channelErrorText(e) });
    }
  };
  return (
    <Button disabled={draft.busy} onClick={() => void retry()}>
      {t`Try again`}
    </Button>
  );
}

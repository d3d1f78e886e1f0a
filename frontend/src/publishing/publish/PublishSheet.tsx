// The Publish sheet: every linked account of the project with its tick, one lane per ticked
// platform that checks the post there and takes the person's settings, time and consent, and the
// one button that sends one publication request per platform.
import { Plural, useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore, type RefObject } from 'react';

import { ApiError } from '../../account/api';
import { Checkbox } from '../../components/form/Checkbox';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { readContentRecord } from '../../content/detail/contentParts';
import { raisePublicationsChanged } from '../../content/model/placements';
import { typeName } from '../../content/model/postTypeTexts';
import { channelFit, countVariants, isContentType, type Fit } from '../../content/model/postTypes';
import { useMediaFacts } from '../../content/model/useMediaFacts';
import { useTypeLock } from '../../content/model/useTypeLock';
import { useExternalStore } from '../../lib/externalStore';
import { useLatest } from '../../lib/useLatest';
import { useRequest } from '../../lib/useRequest';
import { uploadLabel, useUploadRegistry } from '../../media/uploads';
import { useContentEditorOpener, type EditorFocus } from '../../content/editor/openEditor';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { getPlace, updatePlace } from '../../state/uiState';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import { useAllPages } from '../../workspace/loaders';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useConnectOpener } from '../../workspace/publishOpener';
import type { ContentRecord, ContentRevision, DestinationPair } from '../../workspace/records';
import {
  admissionStore,
  EMPTY_SELECTION,
  inFlight,
  isPlatform,
  MAX_TARGETS,
  platformList,
  platformName,
  PLATFORMS,
  postKeyOf,
  publishGate,
  publishSelectionReduce,
  rememberedTicks,
  rememberTicks,
  sendAdmissions,
  tickedPlatforms,
  uploadRollup,
  variantKeyFor,
  type PerPlatform,
  type PostAttempts,
  type PublishSelection,
  type Platform,
  type UploadRollup,
} from '../model';
import { usePublicationOpener } from '../screen/publicationOpener';
import { LaneCard } from './LaneCard';
import { LANES, type LaneStatus } from './lanes';
import { rowNote, videoFacts } from './laneTexts';
import { classifySendError, errorCode, needsOf, RECHECK_CODES } from './preflight';
import { usePublishLane, type LaneHandle } from './usePublishLane';

export interface PublishSheetProps {
  panelId: string;
  contentId: string;
  projectId: string;
  userId: string;
  fromPost?: boolean | undefined;
}

interface SheetActions {
  /** The post can still be changed from here. */
  editable: boolean;
  fix: (platform: Platform, focus: EditorFocus) => void;
  reconnect: ((account: DestinationPair) => void) | undefined;
  openJob: ((jobId: string) => void) | undefined;
  connect: ((provider: Platform) => void) | undefined;
}

type Dispatch = (action: Parameters<typeof publishSelectionReduce>[1]) => void;

/** Marks the post as being published in the remembered place while the sheet is open. */
function useRememberedPublish(userId: string, contentId: string, fromPost: boolean) {
  useEffect(() => {
    if (!fromPost) return;
    updatePlace(userId, { postId: contentId, publish: true });
    return () => {
      if (getPlace(userId)?.postId === contentId) updatePlace(userId, { publish: undefined });
    };
  }, [userId, contentId, fromPost]);
}

function mediaOf(revision: ContentRevision, platform: Platform): string[] {
  const key = variantKeyFor(platform, Object.keys(revision.variants));
  const variant = revision.variants[key];
  return Array.isArray(variant?.media) ? variant.media.map((m) => m.mediaId) : [];
}

/** The post and the revision the sheet publishes: the one it opened with until a newer one may take its place. */
function usePublishedPost(contentId: string) {
  const { request, paused } = useProjectWorkspace();
  const content = useContentWorkspace();
  const path = `/content/${encodeURIComponent(contentId)}`;
  const read = useRequest(paused ? null : `${path}:${content.refresh}`, async (signal) => {
    const record = readContentRecord(await request(path, { signal }));
    if (record === undefined) throw new Error('The content answer is incomplete');
    content.remember(record);
    return record;
  });
  const gone = read.error instanceof ApiError && read.error.status === 404;
  const item = readContentRecord(content.records.get(contentId)) ?? read.data;
  const [revision, setRevision] = useState<ContentRevision | null>(null);
  const postKey = postKeyOf(contentId, revision?.id ?? '');
  const attempts = useSyncExternalStore(admissionStore.subscribe, () => admissionStore.attempts(postKey));
  const anyInFlight = Object.values(attempts.admissions).some((a) => inFlight(a));
  const current = item?.currentRevision;
  // A newer save moves the sheet along unless something of the old one was sent or is going.
  if (current !== undefined && current.id !== '' && (revision === null || (current.id !== revision.id && !anyInFlight))) setRevision(current);
  const stale = revision !== null && current !== undefined && current.id !== revision.id;
  return { read, gone, item, revision, postKey, attempts, anyInFlight, stale };
}

/**
 * Whether the post's type may change: only while no publication holds it and nothing of this sheet
 * was sent or left unknown. The lock is read again when the post or what was sent changes.
 */
function useTypeOpen(contentId: string, version: number | undefined, attempts: PostAttempts, anyInFlight: boolean): boolean {
  const sentState = Object.entries(attempts.admissions)
    .map(([platform, admission]) => `${platform}=${admission?.state ?? ''}`)
    .join(',');
  return useTypeLock(contentId, { revision: `${version ?? 0}:${sentState}` }) === 'open' && !anyInFlight;
}

/** The project's linked accounts, the post's fit on each platform and the sheet's ticks. */
function useTicks(projectId: string, userId: string, revision: ContentRevision | null, fallbackType: string | null | undefined, typeOpen: boolean, attempts: PostAttempts) {
  const destinations = useAllPages<DestinationPair>(`/social/destinations?projectId=${encodeURIComponent(projectId)}`);
  const pairs = useMemo(
    () => (destinations.data?.items ?? []).filter((p) => p?.destination !== undefined && typeof p.destination.id === 'string' && (p.connection?.removedAt ?? null) === null),
    [destinations.data],
  );
  const linked = useMemo(() => pairs.filter((p) => isPlatform(p.destination.provider)), [pairs]);
  const mediaIds = useMemo(() => (revision === null ? [] : Object.values(revision.variants).flatMap((v) => (Array.isArray(v?.media) ? v.media.map((m) => m.mediaId) : []))), [revision]);
  const { facts, settled } = useMediaFacts(mediaIds);
  const type = revision?.contentType ?? (isContentType(fallbackType) ? fallbackType : 'post');
  const counts = useMemo(() => (revision === null ? null : countVariants(revision.variants, facts)), [revision, facts]);
  const fit = useMemo(() => (counts === null ? null : channelFit({ type, shared: counts.shared, own: counts.own, unlocked: typeOpen })), [counts, type, typeOpen]);

  const [selection, dispatch] = useReducer(publishSelectionReduce, EMPTY_SELECTION);
  const fitKey = fit === null ? '' : JSON.stringify(PLATFORMS.map((p) => [fit[p].state, fit[p].tick]));
  const linkedKey = linked.map((p) => `${p.destination.id}:${p.destination.provider}`).join(',');
  const ready = destinations.data !== undefined && settled && fit !== null;
  useEffect(() => {
    if (!ready || fit === null) return;
    dispatch({ type: 'linked', accounts: linked.map((p) => ({ id: p.destination.id, provider: p.destination.provider })), fit, ...rememberedTicks(userId, projectId, type) });
    // The keys say when the accounts or the fit changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, linkedKey, fitKey, userId, projectId, type]);
  useEffect(() => {
    if (selection.touched.size > 0) rememberTicks(userId, projectId, type, selection);
  }, [selection, userId, projectId, type]);
  useEffect(() => {
    dispatch({ type: 'attempts', admissions: attempts.admissions, sentTo: attempts.sentTo });
  }, [attempts]);
  return { destinations, pairs, linked, type, counts, fit, selection, dispatch };
}

interface SendContext {
  selection: PublishSelection;
  postKey: string;
  projectId: string;
  handles: RefObject<Map<Platform, LaneHandle>>;
  linked: readonly DestinationPair[];
  title: string;
}

/** The main button's press: every platform's send, then the notice and the lanes to check again. */
function useSend(context: SendContext) {
  const { t } = useLingui();
  const { request, setNotice } = useProjectWorkspace();
  const [sending, setSending] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const latest = useLatest(context);

  const send = async () => {
    const { selection, postKey, projectId, handles, linked, title } = latest.current;
    const codes = new Map<Platform, string>();
    setSending(true);
    const outcomes = await admissionsSend(selection, postKey, projectId, handles.current, linked, request, codes, (name) => t`${name} isn’t ready. Nothing was sent.`);
    if (mounted.current) setSending(false);
    for (const { provider, admission } of outcomes) {
      if (admission.state === 'failed' && RECHECK_CODES.has(codes.get(provider) ?? '')) handles.current.get(provider)?.recheck();
    }
    const sent = outcomes.filter((o) => o.admission.state === 'sent');
    if (sent.length === 0) return;
    raisePublicationsChanged();
    const first = sent.find((o) => o.admission.title !== undefined)?.admission.title;
    const shownTitle = first ?? (title !== '' ? title : t`This post`);
    const sentTo = platformList(sent.map((o) => o.provider));
    let notice = t`${shownTitle} is being sent to ${sentTo}. Follow each account’s result in Publishing.`;
    if (!mounted.current) {
      const unsure = outcomes.filter((o) => o.admission.state === 'unknown').map((o) => o.provider);
      const refused = outcomes.filter((o) => o.admission.state === 'failed').map((o) => o.provider);
      if (unsure.length > 0) {
        const unsureFor = platformList(unsure);
        notice += ' ' + t`Not confirmed for ${unsureFor}: choose Publish… on the post to try again.`;
      }
      if (refused.length > 0) {
        const refusedBy = platformList(refused);
        notice += ' ' + t`Not sent to ${refusedBy}: choose Publish… on the post to see why.`;
      }
    }
    setNotice(notice);
  };
  return { send, sending };
}

/** The upload roll-up of each ticked platform's media; their uploads start as they are ticked. */
function useUploads(revision: ContentRevision | null, ticked: readonly { provider: Platform }[], paused: boolean): PerPlatform<UploadRollup> {
  const registry = useUploadRegistry();
  const entries = useExternalStore(registry.storeOf());
  const uploads: PerPlatform<UploadRollup> = {};
  const tickedMedia: string[] = [];
  if (revision !== null) {
    for (const { provider } of ticked) {
      const ids = mediaOf(revision, provider);
      uploads[provider] = uploadRollup(ids, entries);
      tickedMedia.push(...ids);
    }
  }
  const uploadKey = [...new Set(tickedMedia)].sort().join(',');
  useEffect(() => {
    if (paused || uploadKey === '') return;
    for (const id of uploadKey.split(',')) if (registry.uploadEntry(id) === undefined) void registry.ensureUploaded(id);
  }, [uploadKey, paused, registry]);
  return uploads;
}

/** What the sheet's buttons open: the editor at a fix, a reconnection, a sent publication. */
function useSheetActions({ item, revision, stale, projectId, panelId }: { item: ContentRecord | undefined; revision: ContentRevision | null; stale: boolean; projectId: string; panelId: string }): SheetActions {
  const { paused } = useProjectWorkspace();
  const editor = useContentEditorOpener();
  const connect = useConnectOpener();
  const openPublication = usePublicationOpener();
  return {
    editable: item !== undefined && item.archivedAt === null && !stale && !paused && revision !== null,
    fix: (platform, focusOn) => {
      if (item === undefined || revision === null) return;
      const variant = variantKeyFor(platform, Object.keys(revision.variants));
      editor.open({ projectId, item, parentId: panelId, focus: focusOn, ...(focusOn === 'change-type' ? {} : { variant }) });
    },
    reconnect:
      connect === null || paused
        ? undefined
        : (pair) => {
            if (pair.connection !== null) connect({ projectId, reconnect: pair.connection, parentPanel: panelId });
          },
    openJob: openPublication === null ? undefined : (jobId) => openPublication(jobId, panelId),
    connect: connect === null || paused ? undefined : (provider) => connect({ projectId, provider, parentPanel: panelId }),
  };
}

/** The lanes' handles and reported statuses, and the lane the main button's hint points to. */
function useLaneRegistry() {
  const registry = useUploadRegistry();
  const handles = useRef(new Map<Platform, LaneHandle>());
  const [statuses, setStatuses] = useState<PerPlatform<LaneStatus>>({});
  const [focus, setFocus] = useState<PerPlatform<number>>({});
  const onStatus = useCallback((platform: Platform, status: LaneStatus) => setStatuses((was) => ({ ...was, [platform]: status })), []);
  const register = useCallback((platform: Platform, handle: LaneHandle | null) => {
    if (handle === null) handles.current.delete(platform);
    else handles.current.set(platform, handle);
  }, []);
  const mediaMissing = useCallback(
    (platform: Platform, ids: string[]) => {
      void Promise.all(ids.map((id) => registry.ensureUploaded(id, { quiet: true }))).then(() => handles.current.get(platform)?.recheck());
    },
    [registry],
  );
  const point = (platform: Platform) => {
    handles.current.get(platform)?.reveal();
    setFocus((was) => ({ ...was, [platform]: (was[platform] ?? 0) + 1 }));
  };
  return { handles, statuses, focus, onStatus, register, mediaMissing, point };
}

export function PublishSheet({ panelId, contentId, projectId, userId, fromPost = false }: PublishSheetProps) {
  const { t } = useLingui();
  const { paused } = useProjectWorkspace();
  const { close } = useProjectPanels();
  useRememberedPublish(userId, contentId, fromPost);
  const { read, gone, item, revision, postKey, attempts, anyInFlight, stale } = usePublishedPost(contentId);
  const typeOpen = useTypeOpen(contentId, item?.version, attempts, anyInFlight);
  const { destinations, pairs, linked, type, counts, fit, selection, dispatch } = useTicks(projectId, userId, revision, item?.contentType, typeOpen, attempts);
  const pairById = useMemo(() => new Map(linked.map((p) => [p.destination.id, p])), [linked]);

  const ticked = tickedPlatforms(selection);
  const uploads = useUploads(revision, ticked, paused);

  // ---- lanes ----
  const { handles, statuses, focus, onStatus, register, mediaMissing, point } = useLaneRegistry();
  const actions = useSheetActions({ item, revision, stale, projectId, panelId });
  const gate = publishGate(selection, statuses, uploads);
  const title = item?.currentRevision?.internalTitle ?? item?.internalTitle ?? '';
  const { send, sending } = useSend({ selection, postKey, projectId, handles, linked, title });

  // ---- what shows ----
  if (gone || (item !== undefined && item.archivedAt !== null && revision === null)) {
    return (
      <div className="p-5">
        <Notice tone="bad">{t`This post is no longer available.`}</Notice>
      </div>
    );
  }
  if (item === undefined || revision === null) {
    return (
      <div className="p-5">
        {read.error !== null && read.error !== undefined ? (
          <Notice tone="bad" action={<Button size="small" type="outlined" onClick={read.reload}>{t`Retry`}</Button>}>
            {t`Could not load this post.`}
          </Notice>
        ) : (
          <p role="status" className="text-sm text-muted">
            {t`Loading latest saved content`}
          </p>
        )}
      </div>
    );
  }

  const shared = counts?.shared;
  const video = shared === undefined ? null : videoFacts(shared);
  const postType = typeName(type);
  const others = pairs.filter((p) => !isPlatform(p.destination.provider));
  const blocked = ticked.filter(({ provider }) => statuses[provider]?.phase === 'blocked' && selection.admissions[provider] === undefined);
  const crowded = ticked.filter(({ accountIds }) => accountIds.length > MAX_TARGETS).map(({ provider }) => platformName(provider));

  let hint = gate.hint;
  if (paused) hint = t`Sign in again to publish`;
  else if (destinations.data === undefined) hint = t`Loading channels…`;
  const canSend = gate.enabled && !paused && !stale && !sending;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <h3 data-panel-focus tabIndex={-1} className="text-base font-semibold break-words outline-none">
          {title}
        </h3>
        <p className="text-[13px] text-muted">
          {t`Nothing is sent until you confirm each channel.`}
          <br />
          {postType}
          {video !== null && ` · ${video}`}
        </p>
        {stale && (
          <Notice tone="warn" title={t`This post changed`}>
            {t`A newer version was saved after this was sent. Close this and choose Publish… again to publish the latest version.`}
          </Notice>
        )}
        {destinations.errorText !== '' && (
          <Notice tone="bad" action={<Button size="small" type="outlined" onClick={destinations.reload}>{t`Retry`}</Button>}>
            {destinations.errorText}
          </Notice>
        )}
        {destinations.data !== undefined && linked.length === 0 && (
          <Notice tone="neutral">
            {others.length === 0
              ? t`No channel is connected to this project yet. Connect one to publish this post; you come back here after.`
              : t`Connect TikTok, YouTube, Facebook or Threads to publish from this sheet.`}
            {others.length === 0 && actions.connect !== undefined && (
              <span className="mt-2 flex flex-wrap gap-2">
                {PLATFORMS.map((p) => {
                  const platform = platformName(p);
                  return (
                    <Button key={p} size="small" type="outlined" onClick={() => actions.connect?.(p)}>
                      {t`Connect ${platform}`}
                    </Button>
                  );
                })}
              </span>
            )}
          </Notice>
        )}
        {linked.length > 0 && fit !== null && counts !== null && (
          <TickRows linked={linked} others={others} selection={selection} dispatch={dispatch} fit={fit} counts={counts} actions={actions} />
        )}
        {crowded.length > 0 &&
          (() => {
            const max = MAX_TARGETS;
            const crowdedNames = crowded.join(', ');
            return <Notice tone="warn">{t`One post goes to at most ${max} accounts per platform. Untick some ${crowdedNames} accounts.`}</Notice>;
          })()}
        <UploadPanel revision={revision} ticked={ticked.map(({ provider }) => provider)} />
        {blocked.length > 0 && <BlockedSummary blocked={blocked.map(({ provider }) => provider)} statuses={statuses} actions={actions} />}
        <div className="flex flex-col gap-3">
          {ticked.map(({ provider, accountIds }) => (
            <Lane
              key={`${provider}:${revision.id}`}
              platform={provider}
              accounts={accountIds.map((id) => pairById.get(id)).filter((p): p is DestinationPair => p !== undefined)}
              userId={userId}
              contentId={contentId}
              revision={revision}
              waiting={uploads[provider] !== 'done' && uploads[provider] !== 'none'}
              selection={selection}
              dispatch={dispatch}
              register={register}
              onStatus={onStatus}
              onMediaMissing={mediaMissing}
              focus={focus[provider] ?? 0}
              panelId={panelId}
              actions={actions}
            />
          ))}
        </div>
      </div>
      <SheetFooter>
        <Button disabled={!canSend} loading={sending} onClick={() => void send()}>
          {gate.label}
        </Button>
        <Button type="outlined" color="neutral" disabled={sending} onClick={() => close(panelId)}>
          {t`Close`}
        </Button>
        {hint !== '' &&
          (gate.focus !== undefined && !paused ? (
            <button
              type="button"
              data-slot="gate-hint"
              className="text-left text-[13px] text-accent underline-offset-2 hover:underline"
              onClick={() => point(gate.focus!)}
            >
              {hint}
            </button>
          ) : (
            <p data-slot="gate-hint" className="text-[13px] text-muted">
              {hint}
            </p>
          ))}
      </SheetFooter>
    </div>
  );
}

// ---- sending -------------------------------------------------------------------------------

type Requester = ReturnType<typeof useProjectWorkspace>['request'];

async function admissionsSend(
  selection: PublishSelection,
  postKey: string,
  projectId: string,
  handles: ReadonlyMap<Platform, LaneHandle>,
  linked: readonly DestinationPair[],
  request: Requester,
  codes: Map<Platform, string>,
  notReady: (name: string) => string,
) {
  return sendAdmissions(
    selection,
    postKey,
    admissionStore,
    (platform) => {
      const handle = handles.get(platform);
      const name = platformName(platform);
      if (handle === undefined) throw new Error(notReady(name));
      return handle.body();
    },
    async (_platform, body, key) => {
      const parsed = JSON.parse(body) as { targets?: { destinationId?: unknown }[] };
      const ids = new Set((parsed.targets ?? []).map((target) => target.destinationId));
      const accounts = linked.filter((p) => ids.has(p.destination.id));
      return request<{ id?: unknown; title?: unknown }>(`/projects/${encodeURIComponent(projectId)}/publications`, {
        method: 'POST',
        body: JSON.stringify({ ...parsed, mutationId: key }),
        channels: needsOf(accounts),
      });
    },
    (platform, error) => {
      codes.set(platform, errorCode(error));
      return classifySendError(platform, error);
    },
  );
}

// ---- parts ---------------------------------------------------------------------------------

interface LaneItemProps {
  platform: Platform;
  accounts: DestinationPair[];
  userId: string;
  contentId: string;
  revision: ContentRevision;
  waiting: boolean;
  selection: PublishSelection;
  dispatch: Dispatch;
  register: (platform: Platform, handle: LaneHandle | null) => void;
  onStatus: (platform: Platform, status: LaneStatus) => void;
  onMediaMissing: (platform: Platform, ids: string[]) => void;
  focus: number;
  panelId: string;
  actions: SheetActions;
}

function Lane({ platform, accounts, userId, contentId, revision, waiting, selection, dispatch, register, onStatus, onMediaMissing, focus, panelId, actions }: LaneItemProps) {
  const admission = selection.admissions[platform];
  const lane = usePublishLane(LANES[platform], {
    userId,
    contentId,
    revisionId: revision.id,
    variantKey: variantKeyFor(platform, Object.keys(revision.variants)),
    accounts,
    waiting,
    admission,
    onConsentLost: () => dispatch({ type: 'changed', provider: platform }),
    onMediaMissing: (ids) => onMediaMissing(platform, ids),
    register: (handle) => register(platform, handle),
    onStatus: (status) => onStatus(platform, status),
  });
  return (
    <LaneCard
      platform={platform}
      lane={lane}
      accounts={accounts}
      admission={admission}
      consent={selection.consent[platform] === true}
      onConsent={(on) => dispatch({ type: 'consent', provider: platform, on })}
      onChanged={() => dispatch({ type: 'changed', provider: platform })}
      focus={focus}
      parentPanel={panelId}
      onReconnect={actions.reconnect}
      onChangeMedia={actions.editable ? () => actions.fix(platform, 'media') : undefined}
      onOpenJob={admission?.jobId !== undefined && actions.openJob !== undefined ? () => actions.openJob!(admission.jobId!) : undefined}
    />
  );
}

function TickRows({
  linked,
  others,
  selection,
  dispatch,
  fit,
  counts,
  actions,
}: {
  actions: SheetActions;
  linked: readonly DestinationPair[];
  /** Linked accounts of platforms this sheet can't publish to yet. */
  others: readonly DestinationPair[];
  selection: PublishSelection;
  dispatch: Dispatch;
  fit: Record<Platform, Fit>;
  counts: ReturnType<typeof countVariants>;
}) {
  const { t } = useLingui();
  const order = (p: DestinationPair) => {
    const platform = p.destination.provider as Platform;
    if (selection.disabled[platform] === true) return 2;
    return selection.ticks.get(p.destination.id) === true ? 0 : 1;
  };
  const rows = [...linked].sort((a, b) => order(a) - order(b) || PLATFORMS.indexOf(a.destination.provider as Platform) - PLATFORMS.indexOf(b.destination.provider as Platform));
  return (
    <section className="flex flex-col gap-2">
      {rows.map((pair) => {
        const platform = pair.destination.provider as Platform;
        const id = pair.destination.id;
        const disabled = selection.disabled[platform] === true;
        const frozen = inFlight(selection.admissions[platform]);
        const on = selection.ticks.get(id) === true;
        const platformCounts = platform === 'youtube' ? counts.shared : (counts.own[platform] ?? counts.shared);
        const note = disabled ? t`Can’t take this post` : on ? '' : t`Not ticked for you`;
        const lapsed = !disabled && pair.connection !== null && pair.connection.state !== 'connected';
        return (
          <div key={id} data-account={id} className="flex flex-col">
            <Checkbox
              label={`${platformName(platform)} · ${pair.destination.name}`}
              checked={on}
              disabled={disabled || frozen}
              onCheckedChange={(v) => dispatch({ type: 'tick', id, on: v === true })}
            />
            <p className="pl-7 text-[13px] text-muted">
              {[rowNote(platform, fit[platform], platformCounts), note].filter((s) => s !== '').join(' · ')}
            </p>
            {lapsed && <p className="pl-7 text-[13px] text-warn">{t`Needs reconnecting: tick it to reconnect below`}</p>}
            {actions.editable && <FixButtons platform={platform} fit={fit[platform]} onFix={actions.fix} />}
          </div>
        );
      })}
      {others.map((pair) => (
        <p key={pair.destination.id} className="pl-7 text-[13px] text-muted">
          {platformName(pair.destination.provider)} · {pair.destination.name} · {t`Coming soon`}
        </p>
      ))}
      <p className="text-[12px] text-muted">{t`Ticked for you from the type. A tick is not consent; each ticked channel still asks you to confirm.`}</p>
    </section>
  );
}

function BlockedSummary({ blocked, statuses, actions }: { blocked: readonly Platform[]; statuses: PerPlatform<LaneStatus>; actions: SheetActions }) {
  const { t } = useLingui();
  const count = blocked.length;
  const fixable = blocked.find((p) => statuses[p]?.fix !== undefined);
  const withFix = fixable !== undefined;
  const onlyBlocked = platformName(blocked[0]!);
  let tail: string;
  if (withFix) tail = count === 1 ? t`Change the media, or untick ${onlyBlocked} to publish to the rest.` : t`Change the media, or untick them to publish to the rest.`;
  else tail = count === 1 ? t`Untick ${onlyBlocked} to publish to the rest.` : t`Untick them to publish to the rest.`;
  return (
    <Notice
      tone="bad"
      title={<Plural value={count} one="# channel can’t take this post" other="# channels can’t take this post" />}
      action={
        fixable !== undefined && actions.editable ? (
          <Button size="small" type="outlined" onClick={() => actions.fix(fixable, 'media')}>
            {t`Change the media`}
          </Button>
        ) : undefined
      }
    >
      <ul className="flex flex-col gap-1">
        {blocked.map((p) => (
          <li key={p}>
            {platformName(p)}: {statuses[p]?.problems[0] ?? ''}
          </li>
        ))}
      </ul>
      <p className="mt-1">{tail}</p>
    </Notice>
  );
}

function FixButtons({ platform, fit, onFix }: { platform: Platform; fit: Fit; onFix: (platform: Platform, focus: EditorFocus) => void }) {
  const { t } = useLingui();
  const buttons: { key: string; label: string; focus: EditorFocus }[] = [];
  for (const fix of fit.fixes) {
    if (fix === 'removeLink') buttons.push({ key: fix, label: t`Remove the link`, focus: 'linkUrl' });
    else if (fix === 'addPhoto') buttons.push({ key: fix, label: t`Add a photo`, focus: 'media' });
    else if (fix === 'addVideo') buttons.push({ key: fix, label: t`Add a video`, focus: 'media' });
    else buttons.push({ key: fix, label: t`Change the media`, focus: 'media' });
  }
  if (fit.changeType) buttons.push({ key: 'type', label: t`Change type`, focus: 'change-type' });
  if (buttons.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-2 pl-7 pt-1">
      {buttons.map((b) => (
        <Button key={b.key} size="small" type="text" onClick={() => onFix(platform, b.focus)}>
          {b.label}
        </Button>
      ))}
    </div>
  );
}

function UploadPanel({ revision, ticked }: { revision: ContentRevision; ticked: readonly Platform[] }) {
  const { t } = useLingui();
  const registry = useUploadRegistry();
  const entries = useExternalStore(registry.storeOf());
  const ids = [...new Set(ticked.flatMap((p) => mediaOf(revision, p)))];
  const shown = ids.map((id) => ({ id, entry: entries.get(id) })).filter(({ entry }) => entry !== undefined && entry.state !== 'done');
  if (shown.length === 0) return null;
  return (
    <section className="flex flex-col gap-1 text-[13px]" data-slot="uploads">
      <h4 className="font-semibold">{t`Uploads`}</h4>
      {shown.map(({ id, entry }) => (
        <p key={id} className={entry!.state === 'failed' || entry!.state === 'needs_file' ? 'text-bad' : 'text-muted'}>
          {entry!.name} · {uploadLabel(undefined, entry, 'saved')}
          {entry!.message !== undefined && ` · ${entry!.message}`}
        </p>
      ))}
    </section>
  );
}

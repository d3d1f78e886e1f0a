// A review sheet: one saved revision to one platform. The person picks the account, reviews what
// will be sent, edits the settings in a side sheet and checks them, may add more accounts of the
// platform, gives consent and publishes. What an agent's request suggested is only a start.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { RadioGroup } from '../../components/form/RadioGroup';
import { Checkbox } from '../../components/form/Checkbox';
import { Button } from '../../components/ui/Button';
import { ConsentBox } from '../../components/ui/ConsentBox';
import { Notice } from '../../components/ui/Notice';
import { isAbortError } from '../../lib/abort';
import { SheetFooter } from '../../panels/PanelFooters';
import { NARROW_WIDTH, useProjectPanels } from '../../panels/ProjectPanels';
import { useChannelsWorkspace } from '../../workspace/ChannelsWorkspace';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import { useAllPages } from '../../workspace/loaders';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { DestinationPair } from '../../workspace/records';
import { channelErrorText } from '../../workspace/channelErrors';
import { raisePublicationsChanged } from '../../content/model/placements';
import { platformName, variantName, type Platform } from '../model';
import { useUploadRegistry } from '../../media/uploads';
import { StageStrip } from '../../content/detail/DetailParts';
import { raiseRequestsChanged } from '../requests/requestsModel';
import type { RequestContext } from '../requests/requestsModel';
import { hasIssues, settingsIssues } from '../rules/checks';
import { presetConsent, publishConsent } from '../rules/consent';
import { ConsentSentence } from '../rules/ConsentSentence';
import { ReviewSettingsStore, useReviewSettings } from '../rules/reviewSettings';
import { defaultSettings, threadsFormatName, type PlatformSettings, type TikTokSettings, type YouTubeSettings } from '../rules/settings';
import { combineScheduling, useWhen, WhenControl, type When } from '../schedule';
import { usePublicationOpener } from '../screen/publicationOpener';
import { publishErrorText } from '../states';
import { AuthorizeBanner } from './AuthorizeBanner';
import { syncAltText } from './lanes';
import { authorizationProblem, classifySendError, errorCode, needsOf, runPreflight, type AuthorizationProblem, type PreflightAnswer } from './preflight';
import {
  consentVersionFor,
  extraRefusal,
  firstTimeText,
  initialAccount,
  initialExtras,
  outdatedText,
  passedText,
  presetBody,
  reviewWords,
  sentNotice,
  sentSettings,
  storedFactsText,
  wordingOutdated,
} from './review';
import { ReviewSettingsSheet } from './ReviewSettingsSheet';
import { ReviewSummary } from './ReviewSummary';
import { MediaPreviews } from './MediaPreviews';

export interface ReviewSheetProps {
  panelId: string;
  platform: Platform;
  projectId: string;
  contentId: string;
  revisionId: string;
  variant: string;
  request?: RequestContext | undefined;
}

/** The variant a platform's review reads. */
export function reviewVariantKey(platform: Platform, asked: string): string {
  if (platform === 'youtube') return 'shared';
  const own = platform === 'facebook' ? 'facebook_page' : platform;
  return asked === own ? own : 'shared';
}

interface Check {
  answer: PreflightAnswer | undefined;
  checkedWith: string | null;
  failure: string;
  auth: AuthorizationProblem | null;
  settledKey: string | null;
}

/** The chosen account's check, run again on every change the sheet's rules name. */
function useReviewCheck(platform: Platform, props: ReviewSheetProps, chosen: DestinationPair | null, store: ReviewSettingsStore<PlatformSettings>) {
  const { request, paused } = useProjectWorkspace();
  const content = useContentWorkspace();
  const { localRevision } = useChannelsWorkspace();
  const review = useReviewSettings(store);
  const [check, setCheck] = useState<Check>({ answer: undefined, checkedWith: null, failure: '', auth: null, settledKey: null });
  const [round, setRound] = useState(0);
  const variantKey = reviewVariantKey(platform, props.variant);
  const runKey =
    paused || chosen === null
      ? null
      : JSON.stringify([chosen.destination.id, props.contentId, props.revisionId, variantKey, content.refresh, review.commit, round, check.auth === null ? 0 : localRevision]);
  const running = runKey !== null && check.settledKey !== runKey;

  useEffect(() => {
    if (runKey === null || chosen === null) return;
    const controller = new AbortController();
    const settings = store.get().settings;
    const sent = settings === null ? undefined : (JSON.parse(sentSettings(platform, settings)) as Record<string, unknown>);
    const checkedWith = sentSettings(platform, settings);
    runPreflight(
      request as never,
      platform,
      { contentId: props.contentId, revisionId: props.revisionId, variantKey, destinationId: chosen.destination.id, ...(sent === undefined ? {} : { settings: sent }) },
      chosen,
      controller.signal,
    ).then(
      (answer) => {
        if (controller.signal.aborted) return;
        setCheck({ answer, checkedWith, failure: '', auth: null, settledKey: runKey });
        const current = store.get().settings;
        if (answer.format === null) {
          if (platform === 'youtube' || current !== null) store.reset(null);
        } else if (current === null || (current.format !== answer.format && platform !== 'youtube')) {
          const start = defaultSettings(platform, { format: answer.format, copy: answer.copy, ...(answer.internalTitle === undefined ? {} : { internalTitle: answer.internalTitle }) });
          store.reset(platform === 'threads' ? syncAltText(start, answer) : start);
        } else if (platform === 'threads') {
          const synced = syncAltText(current, answer);
          if (synced !== current) store.reset(synced);
        }
      },
      (error: unknown) => {
        if (controller.signal.aborted || isAbortError(error)) return;
        const auth = authorizationProblem(error);
        setCheck((was) => {
          if (auth !== null) return { answer: undefined, checkedWith: null, failure: '', auth, settledKey: runKey };
          const keep = platform === 'facebook' && sent !== undefined && errorCode(error) === 'validation_failed';
          return { ...was, answer: keep ? was.answer : undefined, failure: channelErrorText(error), auth: null, settledKey: runKey };
        });
      },
    );
    return () => controller.abort();
    // The run key holds everything a run depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [runKey]);

  return { ...check, running, variantKey, review, retry: () => setRound((n) => n + 1) };
}

/** The project's linked accounts of the platform and the ones the sheet chose. */
function useReviewAccounts(platform: Platform, projectId: string, request: RequestContext | undefined) {
  const loaded = useAllPages<DestinationPair>(`/social/destinations?projectId=${encodeURIComponent(projectId)}&provider=${platform}`);
  const linked = useMemo(
    () => (loaded.data?.items ?? []).filter((p) => p?.destination?.provider === platform && (p.connection?.removedAt ?? null) === null),
    [loaded.data, platform],
  );
  const ids = linked.map((p) => p.destination.id);
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [extras, setExtras] = useState<string[]>([]);
  const [started, setStarted] = useState(false);
  if (!started && loaded.data !== undefined) {
    setStarted(true);
    const first = initialAccount(ids, request?.destinationIds);
    setChosenId(first);
    setExtras(initialExtras(ids, request?.destinationIds, first));
  }
  // A chosen account that is no longer linked is let go.
  if (started && chosenId !== null && loaded.data !== undefined && !ids.includes(chosenId)) setChosenId(null);
  const chosen = linked.find((p) => p.destination.id === chosenId) ?? null;
  const extraPairs = linked.filter((p) => extras.includes(p.destination.id) && p.destination.id !== chosenId);
  return { loaded, linked, chosen, setChosenId, extras: extraPairs, setExtras };
}

function requestedTime(request: RequestContext | undefined) {
  const s = request?.schedule;
  if (s === null || s === undefined) return null;
  return { mode: 'scheduled', wallTime: `${s.date}T${s.time}`, timeZone: s.zone, occurrence: s.occurrence };
}

export function ReviewSheet(props: ReviewSheetProps) {
  const { t } = useLingui();
  const { platform, panelId, projectId } = props;
  const words = reviewWords(platform);
  const name = platformName(platform);
  const { paused } = useProjectWorkspace();
  const { openPanel } = useProjectPanels();
  const store = useMemo(() => new ReviewSettingsStore<PlatformSettings>(), []);
  const accounts = useReviewAccounts(platform, projectId, props.request);
  const { chosen, extras } = accounts;
  const check = useReviewCheck(platform, props, chosen, store);
  const { answer, review, running } = check;
  const settings = review.settings;
  const when = useWhen(platform, useMemo(() => combineScheduling(answer === undefined ? [] : [answer.scheduling]), [answer]), requestedTime(props.request));
  const [preset, setPreset] = useState(false);
  const [refusedOutdated, setRefusedOutdated] = useState(false);

  const files = useMemo(() => (answer?.media ?? []).map(({ name: n, mimeType }) => ({ name: n, mimeType })), [answer]);
  const issues = settings === null ? {} : settingsIssues(platform, settings as never, files);
  const checked = answer !== undefined && settings !== null && check.checkedWith === sentSettings(platform, settings);
  const eligible = answer !== undefined && answer.eligible && answer.blockers.length === 0;
  const outdated = wordingOutdated(platform, answer, refusedOutdated);
  const youtubeRule = platform === 'youtube' && when.scheduled && (settings as YouTubeSettings | null)?.privacyStatus !== 'public';
  const noCreator = platform === 'tiktok' && answer !== undefined && answer.creator === undefined;
  const canConsent = checked && eligible && !running && check.failure === '' && !paused && !outdated && !noCreator;
  const consentGiven = review.consent && canConsent;
  const clearConsent = () => {
    store.consent(false);
    setPreset(false);
  };

  const send = useReviewSend({ props, platform, store, answer, chosen, extras, when, variantKey: check.variantKey, preset, retryCheck: check.retry, setRefusedOutdated });
  const timeProblem = when.scheduled ? when.problem : '';
  const canSend = consentGiven && !send.sending && !outdated && timeProblem === '' && !youtubeRule && chosen !== null;
  const presetOffered = (platform === 'tiktok' || platform === 'youtube') && chosen?.destination.consentPresetAvailable === true && extras.length === 0;

  const openSettings = () =>
    openPanel(
      () => words.settingsTitle,
      (id) => <ReviewSettingsSheet panelId={id} platform={platform} store={store} answer={answer} account={chosen} files={files} />,
      panelId,
      NARROW_WIDTH,
      `review-settings:${platform}:${props.contentId}`,
    );

  const names = [chosen, ...extras].filter((p): p is DestinationPair => p !== null).map((p) => p.destination.name);
  const later = when.scheduled && (platform === 'facebook' || platform === 'youtube');
  const branded = platform === 'tiktok' && (settings as TikTokSettings | null)?.commercial?.brandedContent === true;
  let mainLabel = platform === 'youtube' ? t`Upload now` : t`Publish now`;
  if (later) mainLabel = when.at !== '' ? t`Schedule on ${name} for ${when.at}` : t`Schedule on ${name}`;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <StageStrip stage="review" />
        <ReviewHeader request={props.request} intro={words.intro} />
        <AccountChoice words={words} accounts={accounts} onChange={clearConsent} />
        {check.auth !== null && <AuthorizeBanner platform={platform} account={chosen} parentPanel={panelId} />}
        {running && chosen !== null && (
          <p role="status" className="text-[13px] text-muted">
            {words.checking}
          </p>
        )}
        {check.failure !== '' && (
          <Notice tone="bad" action={<Button size="small" type="outlined" onClick={check.retry}>{t`Retry check`}</Button>}>
            {check.failure}
          </Notice>
        )}
        {answer !== undefined && <SavedContent answer={answer} platform={platform} noMedia={words.noMedia} onUploaded={check.retry} />}
        {answer !== undefined && answer.format !== null && settings !== null && (
          <ReviewSummary
            platform={platform}
            settings={settings}
            answer={answer}
            account={chosen?.destination.name ?? ''}
            edit={
              <>
                <Button type="outlined" size="small" className="self-start" disabled={noCreator} onClick={openSettings}>
                  {words.edit}
                </Button>
                {noCreator && <p className="text-[13px] text-muted">{t`Settings need TikTok’s current creator options, which are not available. No earlier options are reused.`}</p>}
              </>
            }
          />
        )}
        {answer !== undefined && answer.format !== null && (
          <section className="flex flex-col gap-2">
            <h4 className="text-sm font-semibold">{t`When and where to post`}</h4>
            <WhenControl when={when} {...(platform === 'youtube' ? { nowLabel: t`Upload now` } : {})} onChange={clearConsent} />
            {platform === 'youtube' && when.scheduled && answer.audit !== undefined && answer.audit !== 'approved' && (
              <p className="text-[13px] text-warn">{t`Until Google approves orvanta, YouTube keeps this video private even after the scheduled time.`}</p>
            )}
            {youtubeRule && <Notice tone="warn">{t`YouTube makes a scheduled video public at its time. Choose Public to schedule it, or upload now.`}</Notice>}
            <Extras words={words} accounts={accounts} onChange={clearConsent} />
          </section>
        )}
        {answer !== undefined && (
          <ConsentSection
            platform={platform}
            answer={answer}
            checked={checked}
            eligible={eligible}
            issues={issues}
            changed={review.changed}
            editable={settings !== null}
            running={running}
            onCheck={store.commit}
            outdated={outdated}
            consent={
              <ConsentBox
                checked={consentGiven}
                disabled={!canConsent}
                onChange={(on) => {
                  store.consent(on);
                  if (!on) setPreset(false);
                }}
                title={<ConsentSentence consent={publishConsent(platform, names, later ? 'later' : 'now', branded)} />}
                hint={words.consentHint}
              />
            }
            preset={
              presetOffered && chosen !== null ? (
                <ConsentBox
                  checked={preset && consentGiven}
                  disabled={!consentGiven}
                  onChange={setPreset}
                  title={<ConsentSentence consent={presetConsent(platform as 'youtube' | 'tiktok', chosen.destination.name, branded)} />}
                  hint={t`Optional. Saves a preset for this account; you can revoke it in Channels.`}
                />
              ) : null
            }
          />
        )}
        {send.error !== '' && <Notice tone="bad">{send.error}</Notice>}
        {send.auth && <AuthorizeBanner platform={platform} account={chosen} parentPanel={panelId} />}
      </div>
      <ReviewFooter
        main={answer?.format === null ? null : { label: mainLabel, enabled: canSend, busy: send.sending, run: () => void send.run() }}
        canCheck={chosen !== null && !running}
        onCheck={() => {
          clearConsent();
          check.retry();
        }}
        onBack={send.back}
      />
    </div>
  );
}

interface ReviewFooterProps {
  main: { label: string; enabled: boolean; busy: boolean; run: () => void } | null;
  canCheck: boolean;
  onCheck: () => void;
  onBack: () => void;
}

function ReviewFooter({ main, canCheck, onCheck, onBack }: ReviewFooterProps) {
  const { t } = useLingui();
  return (
    <SheetFooter>
      {main !== null && (
        <Button disabled={!main.enabled} loading={main.busy} onClick={main.run}>
          {main.label}
        </Button>
      )}
      <Button type="outlined" disabled={!canCheck} onClick={onCheck}>
        {t`Check again`}
      </Button>
      <Button type="outlined" color="neutral" disabled={main?.busy === true} onClick={onBack}>
        {t`Back to content`}
      </Button>
    </SheetFooter>
  );
}

interface ConsentSectionProps {
  platform: Platform;
  answer: PreflightAnswer;
  checked: boolean;
  eligible: boolean;
  issues: Partial<Record<string, string>>;
  changed: boolean;
  editable: boolean;
  running: boolean;
  onCheck: () => void;
  outdated: boolean;
  consent: ReactNode;
  preset: ReactNode;
}

/** "Eligibility and consent": what the checks say, whether the settings were checked, and the consent. */
function ConsentSection({ platform, answer, checked, eligible, issues, changed, editable, running, onCheck, outdated, consent, preset }: ConsentSectionProps) {
  const { t } = useLingui();
  const shown = checked ? answer.blockers : answer.blockers.filter((b) => b.field === undefined);
  return (
    <section className="flex flex-col gap-2">
      <h4 className="text-sm font-semibold">{t`Eligibility and consent`}</h4>
      {shown.map((b, i) => (
        <Notice key={i} tone="bad">
          {b.message}
        </Notice>
      ))}
      {!checked && editable && (
        <>
          {Object.values(issues)
            .filter((m): m is string => m !== undefined)
            .map((m, i) => (
              <p key={i} className="text-[13px] text-bad">
                {m}
              </p>
            ))}
          <p className="text-[13px] text-muted">{changed ? t`Settings changed. They are not checked yet, and any earlier consent no longer applies.` : firstTimeText(platform)}</p>
          <Button size="small" type="outlined" className="self-start" disabled={hasIssues(issues) || running} onClick={onCheck}>
            {t`Check these settings`}
          </Button>
        </>
      )}
      {checked && eligible && <Notice tone="ok">{passedText(platform)}</Notice>}
      {consent}
      {preset}
      {outdated && <Notice tone="bad">{outdatedText(platform)}</Notice>}
    </section>
  );
}

function ReviewHeader({ request, intro }: { request: RequestContext | undefined; intro: string }) {
  const { t } = useLingui();
  return (
    <>
      {request !== undefined && (
        <Notice tone="info">
          {request.schedule !== null
            ? t`Opened from a request by your agent. It suggested the accounts and time. Settings and consent are yours to choose.`
            : t`Opened from a request by your agent. It suggested the accounts. Settings and consent are yours to choose.`}
        </Notice>
      )}
      <p data-panel-focus tabIndex={-1} className="text-sm outline-none">
        {intro}
      </p>
    </>
  );
}

type Accounts = ReturnType<typeof useReviewAccounts>;

function AccountChoice({ words, accounts, onChange }: { words: ReturnType<typeof reviewWords>; accounts: Accounts; onChange: () => void }) {
  const { loaded, linked, chosen } = accounts;
  if (loaded.data === undefined) {
    return loaded.errorText !== '' ? (
      <Notice tone="bad" action={<Button size="small" type="outlined" onClick={loaded.reload}>{words.retry}</Button>}>
        {loaded.errorText}
      </Notice>
    ) : (
      <p role="status" className="text-[13px] text-muted">
        {words.loading}
      </p>
    );
  }
  if (linked.length === 0) return <Notice tone="neutral">{words.empty}</Notice>;
  return (
    <section className="flex flex-col gap-1.5">
      <h4 className="text-[13px] font-semibold">{chosen === null ? words.choose : words.accountLabel}</h4>
      <RadioGroup
        aria-label={words.accountLabel}
        options={linked.map((p) => ({ value: p.destination.id, label: p.destination.name }))}
        value={chosen?.destination.id}
        onChange={(id) => {
          accounts.setChosenId(id);
          onChange();
        }}
      />
    </section>
  );
}

function Extras({ words, accounts, onChange }: { words: ReturnType<typeof reviewWords>; accounts: Accounts; onChange: () => void }) {
  const others = accounts.linked.filter((p) => p.destination.id !== accounts.chosen?.destination.id);
  if (others.length === 0 || accounts.chosen === null) return null;
  const ticked = new Set(accounts.extras.map((p) => p.destination.id));
  return (
    <div className="flex flex-col gap-1.5">
      <h5 className="text-[13px] font-semibold">{words.alsoTo}</h5>
      {others.map((p) => (
        <Checkbox
          key={p.destination.id}
          label={p.destination.name}
          checked={ticked.has(p.destination.id)}
          onCheckedChange={(v) => {
            accounts.setExtras((was) => (v === true ? [...was.filter((id) => id !== p.destination.id), p.destination.id] : was.filter((id) => id !== p.destination.id)));
            onChange();
          }}
        />
      ))}
      <p className="text-[12px] text-muted">{words.eachChecked}</p>
    </div>
  );
}

/** "Saved content": the copy the platform reads, its media in order and an upload for those not stored yet. */
function SavedContent({ answer, platform, noMedia, onUploaded }: { answer: PreflightAnswer; platform: Platform; noMedia: string; onUploaded: () => void }) {
  const { t, i18n } = useLingui();
  const registry = useUploadRegistry();
  const variant = variantName(answer.variantKey !== '' ? answer.variantKey : 'shared');
  const format = platform === 'threads' ? threadsFormatName(answer.format, answer.media) : null;
  const missing = answer.media.filter((m) => !m.accessible);
  return (
    <section className="flex flex-col gap-2">
      <p className="text-[13px]">
        <strong>{t`Saved content`}</strong> · {t`${variant} copy`}
        {format !== null && ` · ${i18n._(format)}`}
      </p>
      {answer.media.length === 0 ? (
        <p className="text-[13px] text-muted">{noMedia}</p>
      ) : (
        <>
          <MediaPreviews media={answer.media} />
          <MediaTable answer={answer} platform={platform} />
        </>
      )}
      {missing.map((m) => (
        <Notice
          key={m.mediaId}
          tone="warn"
          action={
            <Button size="small" type="outlined" onClick={() => void registry.ensureUploaded(m.mediaId).then(onUploaded)}>
              {t`Upload`}
            </Button>
          }
        >
          {t`${m.name} isn’t uploaded for publishing yet.`}
        </Notice>
      ))}
    </section>
  );
}

function MediaTable({ answer, platform }: { answer: PreflightAnswer; platform: Platform }) {
  const { t } = useLingui();
  return (
    <table className="w-full text-left text-[13px]">
      <caption className="mb-1 text-left text-[13px] font-semibold">{t`Media in publishing order`}</caption>
      <thead>
        <tr>
          <th>#</th>
          <th>{t`Source file`}</th>
          <th>{t`Stored media`}</th>
          <th>{platform === 'threads' ? t`Alt text` : t`Version`}</th>
        </tr>
      </thead>
      <tbody>
        {answer.media.map((m, i) => (
          <tr key={m.mediaId}>
            <td>{i + 1}</td>
            <td className="break-all">{m.name}</td>
            <td>{storedFactsText({ accessible: m.accessible, mimeType: m.mimeType })}</td>
            <td>{platform === 'threads' ? (m.altText !== '' ? m.altText : t`No alt text`) : m.version === null ? t`No version` : `v${m.version}`}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// ---- publishing --------------------------------------------------------------------------

interface SendInput {
  props: ReviewSheetProps;
  platform: Platform;
  store: ReviewSettingsStore<PlatformSettings>;
  answer: PreflightAnswer | undefined;
  chosen: DestinationPair | null;
  extras: DestinationPair[];
  when: When;
  variantKey: string;
  preset: boolean;
  retryCheck: () => void;
  setRefusedOutdated: (on: boolean) => void;
}

class Stop extends Error {}

/** The main button: each extra account checked again, then one publication with every account. */
function useReviewSend(input: SendInput) {
  const { t } = useLingui();
  const { request, setNotice } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const openPublication = usePublicationOpener();
  const [sending, setSending] = useState(false);
  const [error, setError] = useState('');
  const [auth, setAuth] = useState(false);
  // A request of unknown outcome is repeated with its retry key while its text is the same.
  const unsure = useRef<{ text: string; key: string } | null>(null);
  const { props, platform, store, answer, chosen, extras, when, variantKey } = input;

  const run = async () => {
    const settings = store.get().settings;
    if (chosen === null || answer === undefined || settings === null) return;
    setSending(true);
    setError('');
    setAuth(false);
    const sent = JSON.parse(sentSettings(platform, settings)) as Record<string, unknown>;
    try {
      const tokens = new Map([[chosen.destination.id, answer.dependencyToken]]);
      for (const extra of extras) {
        const checked = await runPreflight(request as never, platform, { contentId: props.contentId, revisionId: props.revisionId, variantKey, destinationId: extra.destination.id, settings: sent }, extra);
        if (!checked.eligible || checked.blockers.length > 0) throw new Stop(extraRefusal(platform, extra.destination.name, checked));
        tokens.set(extra.destination.id, checked.dependencyToken);
      }
      const accounts = [chosen, ...extras];
      const fields = when.fields();
      const body = {
        contentId: props.contentId,
        revisionId: props.revisionId,
        variantKey,
        targets: accounts.map((p) => ({ destinationId: p.destination.id, settings: sent, dependencyToken: tokens.get(p.destination.id)! })),
        consent: { textVersion: consentVersionFor(platform, answer), accepted: true },
        ...(props.request === undefined ? {} : { requestId: props.request.requestId }),
        ...fields,
      };
      const text = JSON.stringify(body);
      const key = unsure.current?.text === text ? unsure.current.key : crypto.randomUUID();
      let job: { id?: unknown; title?: unknown } | null;
      try {
        job = await request(`/projects/${encodeURIComponent(props.projectId)}/publications`, { method: 'POST', body: JSON.stringify({ ...body, mutationId: key }), channels: needsOf(accounts) });
      } catch (e) {
        unsure.current = classifySendError(platform, e).definite ? null : { text, key };
        throw e;
      }
      unsure.current = null;
      store.consent(false);
      raisePublicationsChanged();
      raiseRequestsChanged();
      const title = typeof job?.title === 'string' && job.title !== '' ? job.title : (answer.internalTitle ?? '');
      let notice = sentNotice(platform, title, fields.mode === 'scheduled' && when.at !== '' ? when.at : null);
      if (input.preset && (platform === 'tiktok' || platform === 'youtube')) {
        const warning = await savePreset(platform, chosen, settings, answer);
        if (warning !== '') notice = t`${notice} The preset wasn’t saved: ${warning}`;
      }
      setNotice(notice);
      // The publication takes the sheet's place. It opens first: the stack takes no new panel
      // for a moment after one closes.
      if (typeof job?.id === 'string') openPublication?.(job.id);
      close(props.panelId);
    } catch (e) {
      store.consent(false);
      raiseRequestsChanged();
      if (e instanceof Stop) setError(e.message);
      else if (authorizationProblem(e) !== null) setAuth(true);
      else {
        const code = errorCode(e);
        if (platform === 'youtube' && code === 'consent_outdated') input.setRefusedOutdated(true);
        if (platform === 'facebook' && (code === 'publication_changed' || code === 'consent_outdated')) input.retryCheck();
        const known = classifySendError(platform, e);
        setError(known.definite ? known.message : publishErrorText(e, platform) || known.message);
      }
    } finally {
      setSending(false);
    }
  };

  const savePreset = async (which: 'tiktok' | 'youtube', account: DestinationPair, settings: PlatformSettings, checked: PreflightAnswer): Promise<string> => {
    try {
      await request(`/social/destinations/${encodeURIComponent(account.destination.id)}/consent-preset`, {
        method: 'PUT',
        body: presetBody(which, settings, consentVersionFor(which, checked)),
      });
      return '';
    } catch (e) {
      return errorCode(e) === 'consent_outdated' ? t`The consent wording changed while you were reviewing. Review your next post to save a preset.` : channelErrorText(e);
    }
  };

  return { run, sending, error, auth, back: () => close(props.panelId) };
}

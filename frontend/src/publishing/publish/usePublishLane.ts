// One platform's lane of the Publish sheet: it asks the backend whether each ticked account can
// take this revision with these settings, keeps the settings the person edits (saved across a
// close of the sheet until they are sent), and reports where it stands to the sheet.
import { useEffect, useMemo, useState } from 'react';

import { isAbortError } from '../../lib/abort';
import { useLatest } from '../../lib/useLatest';
import { clearLane, getLane, setLane } from '../../state/uiState';
import { channelErrorText } from '../../workspace/channelErrors';
import { useChannelsWorkspace } from '../../workspace/ChannelsWorkspace';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { DestinationPair } from '../../workspace/records';
import type { Admission } from '../model';
import type { PlatformSettings } from '../rules/settings';
import { combineScheduling, useWhen, type When } from '../schedule';
import { laneBody, laneStatus, sentText, syncAltText, type LaneDefinition, type LaneStatus } from './lanes';
import { authorizationProblem, runPreflight, type AuthorizationProblem, type PreflightAnswer } from './preflight';

export interface LaneHandle {
  /** The publication request of this lane as text; throws when the lane can't send. */
  body: () => string;
  recheck: () => void;
  /** The person followed the main button's hint here: unchosen fields show as problems. */
  reveal: () => void;
}

export interface LaneProps {
  userId: string;
  contentId: string;
  revisionId: string;
  variantKey: string;
  /** The ticked accounts of this platform. */
  accounts: readonly DestinationPair[];
  /** The media roll up to something else than done or none. */
  waiting: boolean;
  admission: Admission | undefined;
  /** Told when the answers changed under the consent (new token or format). */
  onConsentLost: () => void;
  /** The answers name media the backend doesn't hold yet. */
  onMediaMissing: (mediaIds: string[]) => void;
  register: (handle: LaneHandle | null) => void;
  onStatus: (status: LaneStatus) => void;
}

export interface PublishLane {
  answers: ReadonlyMap<string, PreflightAnswer>;
  first: PreflightAnswer | undefined;
  settings: PlatformSettings | null;
  setSettings: (change: (old: PlatformSettings) => PlatformSettings) => void;
  issues: Partial<Record<string, string>>;
  status: LaneStatus;
  loading: boolean;
  error: string;
  retry: () => void;
  frozen: boolean;
  auth: AuthorizationProblem | null;
  when: When;
  /** The unchosen fields are shown as problems. */
  revealed: boolean;
}

interface Checked {
  answers: ReadonlyMap<string, PreflightAnswer>;
  /** The settings the answers were checked with, as sent. */
  checkedWith: string | null;
}

const NONE: Checked = { answers: new Map(), checkedWith: null };

/** The saved settings of a lane, when they are of the format the answer has. */
function savedSettings(userId: string, contentId: string, revisionId: string, platform: string, format: string): PlatformSettings | null {
  const saved = getLane(userId, contentId, revisionId, platform)?.settings;
  if (typeof saved !== 'object' || saved === null || (saved as { format?: unknown }).format !== format) return null;
  return saved as PlatformSettings;
}

interface LaneState {
  checked: Checked;
  settings: PlatformSettings | null;
  touched: boolean;
  revealed: boolean;
  failure: string;
  auth: AuthorizationProblem | null;
  /** The run whose answer or failure is in; another run key means a check is running. */
  settledKey: string | null;
}

const FRESH: LaneState = { checked: NONE, settings: null, touched: false, revealed: false, failure: '', auth: null, settledKey: null };

interface AnswerContext {
  definition: LaneDefinition;
  pairs: readonly DestinationPair[];
  checkedWith: string;
  runKey: string;
  saved: (format: string) => PlatformSettings | null;
}

/** The answers are in: keep them, and start the settings from them when their format changed. */
function withAnswers(state: LaneState, list: readonly PreflightAnswer[], { definition, pairs, checkedWith, runKey, saved }: AnswerContext): LaneState {
  const answers = new Map(list.map((answer, i) => [pairs[i]!.destination.id, answer]));
  const next: LaneState = { ...state, checked: { answers, checkedWith }, auth: null, failure: '', settledKey: runKey };
  const first = list[0];
  if (first === undefined) return next;
  const current = state.settings;
  if (current === null || current.format !== first.format) {
    const restored = first.format === null ? null : saved(first.format);
    const start = restored ?? definition.initial(first);
    next.settings = start === null || definition.platform !== 'threads' ? start : syncAltText(start, first);
    next.touched = restored !== null;
    next.revealed = state.revealed || restored !== null;
  } else if (definition.platform === 'threads') {
    next.settings = syncAltText(current, first);
  }
  return next;
}

/** Whether new answers take back a consent given to the earlier ones: a new format or token. */
export function answersChanged(was: ReadonlyMap<string, PreflightAnswer>, now: ReadonlyMap<string, PreflightAnswer>): boolean {
  if (was.size === 0) return false;
  const firstWas = was.values().next().value;
  const firstNow = now.values().next().value;
  if (firstWas?.format !== firstNow?.format) return true;
  return [...now].some(([id, a]) => was.get(id) !== undefined && was.get(id)!.dependencyToken !== a.dependencyToken);
}

/** Media the answers say the backend doesn't hold yet. */
function missingMedia(list: readonly PreflightAnswer[]): string[] {
  const ids = list.flatMap((a) => [
    ...a.media.filter((m) => !m.accessible).map((m) => m.mediaId),
    ...a.blockers.filter((b) => b.code === 'media_unavailable' && b.mediaId !== undefined).map((b) => b.mediaId!),
  ]);
  return [...new Set(ids)];
}

function withFailure(state: LaneState, error: unknown, runKey: string): LaneState {
  const auth = authorizationProblem(error);
  if (auth !== null) return { ...state, auth, failure: '', settledKey: runKey };
  return { ...state, auth: null, failure: channelErrorText(error), checked: state.settings === null ? NONE : state.checked, settledKey: runKey };
}

export function usePublishLane(definition: LaneDefinition, props: LaneProps): PublishLane {
  const { request, paused } = useProjectWorkspace();
  const { localRevision } = useChannelsWorkspace();
  const { userId, contentId, revisionId, variantKey, accounts, waiting, admission } = props;
  const platform = definition.platform;
  const frozen = admission !== undefined && admission.state !== 'failed';
  const [state, setState] = useState<LaneState>(FRESH);
  const { checked, settings, touched, failure, auth } = state;
  const [round, setRound] = useState(0);
  // The settings the next check sends: none at first, then the edited ones after a pause.
  const [toCheck, setToCheck] = useState<PlatformSettings | null>(null);
  const latest = useLatest({ checked, props });

  const accountKey = accounts.map(({ destination, connection }) => [destination.id, connection?.state ?? '', connection?.version ?? 0, destination.version]);
  const sendText = sentText(definition, toCheck);
  const runKey =
    paused || frozen || waiting || accounts.length === 0
      ? null
      : JSON.stringify([accountKey, contentId, revisionId, variantKey, sendText, round, auth === null ? 0 : localRevision]);
  const running = runKey !== null && state.settledKey !== runKey;

  useEffect(() => {
    if (runKey === null) return;
    const controller = new AbortController();
    const pairs = latest.current.props.accounts;
    const sent = toCheck === null ? undefined : definition.sent(toCheck);
    const ask = (pair: DestinationPair) =>
      runPreflight(request as never, platform, { contentId, revisionId, variantKey, destinationId: pair.destination.id, ...(sent === undefined ? {} : { settings: sent }) }, pair, controller.signal);
    Promise.all(pairs.map(ask)).then(
      (list) => {
        if (controller.signal.aborted) return;
        const { props: now, checked: was } = latest.current;
        if (answersChanged(was.answers, new Map(list.map((a, i) => [pairs[i]!.destination.id, a])))) now.onConsentLost();
        const missing = missingMedia(list);
        if (missing.length > 0) now.onMediaMissing(missing);
        const saved = (format: string) => savedSettings(userId, contentId, revisionId, platform, format);
        setState((s) => withAnswers(s, list, { definition, pairs, checkedWith: sendText, runKey, saved }));
      },
      (error: unknown) => {
        if (controller.signal.aborted || isAbortError(error)) return;
        setState((s) => withFailure(s, error, runKey));
      },
    );
    return () => controller.abort();
    // The run key holds everything a run depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [runKey]);

  // Edited settings are checked again after half a second without a change.
  const firstAnswer = checked.answers.get(accounts[0]?.destination.id ?? '');
  const files = useMemo(() => (firstAnswer?.media ?? []).map(({ name, mimeType }) => ({ name, mimeType })), [firstAnswer]);
  const issues = useMemo(() => (settings === null ? {} : definition.issues(settings, files)), [definition, settings, files]);
  const hasIssue = Object.values(issues).some((m) => m !== undefined);
  const settingsText = sentText(definition, settings);
  useEffect(() => {
    if (settings === null || running || failure !== '' || auth !== null || hasIssue || settingsText === checked.checkedWith) return;
    const timer = setTimeout(() => setToCheck(settings), 500);
    return () => clearTimeout(timer);
  }, [settings, settingsText, running, failure, auth, hasIssue, checked.checkedWith]);

  // What the person edits is kept until it is sent.
  const sentState = admission?.state;
  useEffect(() => {
    if (sentState === 'sent') clearLane(userId, contentId, revisionId, platform);
    else if (touched && settings !== null && !frozen) setLane(userId, contentId, revisionId, platform, { settings: settings as unknown as Record<string, unknown> });
  }, [sentState, touched, settings, frozen, userId, contentId, revisionId, platform]);

  const availability = useMemo(() => combineScheduling([...checked.answers.values()].map((a) => a.scheduling)), [checked.answers]);
  const when = useWhen(platform, availability);

  const names = accounts.map(({ destination }) => ({ id: destination.id, name: destination.name }));
  const status = laneStatus({
    definition,
    waiting,
    authorize: auth !== null,
    failure,
    accounts: names,
    answers: checked.answers,
    settings,
    checkedWith: checked.checkedWith,
    running,
    files,
    when: { scheduled: when.scheduled, problem: when.problem, at: when.at },
  });

  const statusText = JSON.stringify(status);
  const onStatus = useLatest(props.onStatus);
  useEffect(() => {
    onStatus.current(JSON.parse(statusText) as LaneStatus);
  }, [statusText, onStatus]);

  const whenRef = useLatest(when);
  const facts = useLatest({ definition, accounts: names, answers: checked.answers, settings, checkedWith: checked.checkedWith, running });
  const register = useLatest(props.register);
  useEffect(() => {
    const registerNow = register.current;
    registerNow({
      body: () => laneBody({ facts: facts.current, contentId, revisionId, variantKey, when: whenRef.current.fields() }),
      recheck: () => setRound((n) => n + 1),
      reveal: () => setState((s) => (s.revealed ? s : { ...s, revealed: true })),
    });
    return () => registerNow(null);
  }, [register, facts, whenRef, contentId, revisionId, variantKey]);

  const setSettings = (change: (old: PlatformSettings) => PlatformSettings) => {
    if (frozen) return;
    setState((s) => (s.settings === null ? s : { ...s, settings: change(s.settings), touched: true }));
    props.onConsentLost();
  };

  return {
    answers: checked.answers,
    first: firstAnswer,
    settings,
    setSettings,
    issues,
    status,
    loading: running,
    error: failure,
    retry: () => setRound((n) => n + 1),
    frozen,
    auth,
    when,
    revealed: state.revealed || touched,
  };
}

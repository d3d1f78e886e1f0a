// What the Visibility page says about each job: its status badge, its notices (title, body and
// the actions that fix what they tell), why Run audit now or Ask now is off, and why an ask
// would be refused.
import { msg, plural, t } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

import type { AgentRef, RunReason } from '../automations/model';
import { reasonText } from '../automations/texts';
import { clockTime, dateTimeShort, dateWeekday } from '../i18n/time';
import { formatList } from '../sessions/detection';
import { assistantNameOf, credentialLabel } from './assistantNames';
import { shortenHome } from './paths';
import type {
  AnswersNotice,
  AnswersPageModel,
  AnswersStatus,
  AskBlocked,
  AskRefusal,
  AuditBlocked,
  AuditNotice,
  AuditStatus,
  CheckedAssistant,
  FullCheckFacts,
  RunFacts,
} from './status';

export const STATUS_LABELS: Record<AnswersStatus, MessageDescriptor> = {
  done: msg`Done`,
  running: msg`Running`,
  missed: msg`Skipped`,
  skipped: msg`Skipped`,
  failed: msg`Failed`,
  no_result: msg`No result`,
  paused: msg`Paused`,
  pending: msg`Scheduled`,
  deleted: msg`Deleted`,
  off: msg`Off`,
  elsewhere: msg`Another computer`,
  unknown: msg`Unknown`,
  setup: msg`Not set up`,
};

export type StatusTone = 'neutral' | 'ok' | 'warn' | 'info' | 'bad';

export function statusTone(status: AnswersStatus): StatusTone {
  switch (status) {
    case 'done':
      return 'ok';
    case 'running':
    case 'pending':
      return 'info';
    case 'failed':
    case 'no_result':
      return 'bad';
    case 'missed':
    case 'skipped':
    case 'paused':
    case 'deleted':
      return 'warn';
    default:
      return 'neutral';
  }
}

/** A time of a refusal: date and time, or "–" when none is known. */
const whenText = (at: number | null) => (at === null ? '–' : dateTimeShort(at));

export function refusalText(refusal: AskRefusal, product: string): string {
  switch (refusal.kind) {
    case 'day': {
      const limit = refusal.limit;
      if (refusal.nextAt === null) return t`Asked ${limit} times in the last 24 hours, the most allowed. You can ask again later.`;
      const when = whenText(refusal.nextAt);
      return t`Asked ${limit} times in the last 24 hours, the most allowed. You can ask again at ${when}.`;
    }
    case 'damaged': {
      const when = whenText(refusal.nextAt);
      return t`This computer’s record of recent asks couldn’t be read, so today counts as full. You can ask again at ${when}.`;
    }
    case 'session': {
      const limit = refusal.limit;
      const when = whenText(refusal.nextAt);
      return t`The weekly check’s session has asked ${limit} times in 7 days, the most allowed. It can ask again at ${when}; a new session can ask now.`;
    }
    case 'no_assistant':
      return t`None of the assistants to ask can be asked on this computer. Fix them in AI providers, or choose others in Answers settings.`;
    case 'no_website':
      return t`Add ${product}’s website to the project first: answers are checked for it.`;
  }
}

/** Why Run audit now is off. */
export function runBlockedReason(blocked: AuditBlocked, status: AuditStatus): string {
  switch (blocked) {
    case 'browser':
      return t`Audits run in the desktop app.`;
    case 'running':
      return t`An audit is running.`;
    case 'off':
      return status === 'elsewhere' ? t`Set up the audit on this computer first.` : t`Turn the weekly audit on first.`;
  }
}

/** Why Ask now is off. */
export function askBlockedReason(blocked: AskBlocked, refusal: AskRefusal | null, product: string): string {
  switch (blocked) {
    case 'browser':
      return t`Checks run in the desktop app.`;
    case 'running':
      return t`A check is running.`;
    case 'off':
      return t`Turn the weekly check on first.`;
    case 'unreadable':
      return t`The weekly check’s automation couldn’t be read.`;
    case 'refused':
      return refusal === null ? '' : refusalText(refusal, product);
  }
}

// ---- notices -----------------------------------------------------------------------------------

export type NoticeActionId =
  | 'run'
  | 'run_again'
  | 'open_session'
  | 'edit_automation'
  | 'resume'
  | 'turn_on'
  | 'retry_automations'
  | 'set_up'
  | 'choose_folder'
  | 'review'
  | 'open_providers'
  | 'sign_in';

export interface NoticeAction {
  id: NoticeActionId;
  label: string;
  sessionId?: string;
  snapshotId?: string;
}

export interface NoticeContent {
  key: string;
  tone: 'neutral' | 'warn' | 'bad' | 'info';
  title: string;
  body: string[];
  actions: NoticeAction[];
}

/** A run as the notices read it: its times, and its reason and agent for the failure texts. */
export interface NoticeRun extends RunFacts {
  agent?: AgentRef | null;
  reason?: RunReason | null;
}

export interface NoticeContext {
  run?: NoticeRun | undefined;
  /** The automation's catch-up window in minutes (720 when it has none). */
  graceMinutes?: number | undefined;
  /** The configured site folder. */
  folder?: string | null | undefined;
  pending?: number;
  /** The audit the waiting changes come from: its time and snapshot id. */
  needsAt?: number | null;
  needsSnapshotId?: string | undefined;
}

const DEFAULT_GRACE = 720;
const dayText = (at: number) => dateWeekday(at);
const runStart = (run: NoticeRun) => run.startedAt ?? run.createdAt ?? run.scheduledFor ?? null;
const runReason = (run: NoticeRun) => (run.reason ? reasonText({ reason: run.reason, agent: run.agent ?? { kind: '', name: '', mono: '' } }) : null);
const agentName = (run: NoticeRun) => run.agent?.name ?? t`The agent`;
const dash = (at: number | null | undefined, format: (at: number) => string) => (typeof at === 'number' && Number.isFinite(at) ? format(at) : '–');

function missedBody(run: NoticeRun, graceMinutes: number | undefined): string {
  const slot = run.scheduledFor ?? run.reason?.at ?? run.createdAt ?? null;
  const grace = typeof graceMinutes === 'number' && Number.isFinite(graceMinutes) ? graceMinutes : DEFAULT_GRACE;
  const day = dash(slot, dayText);
  const start = dash(slot, clockTime);
  const end = dash(slot === null ? null : slot + grace * 60_000, clockTime);
  return t`orvanta wasn’t open on ${day} between ${start} and ${end}.`;
}

function failedBody(run: NoticeRun): string {
  const at = run.endedAt ?? runStart(run);
  const day = dash(at, dayText);
  const time = dash(at, clockTime);
  const reason = runReason(run);
  if (reason !== null) return t`${reason} on ${day} at ${time}.`;
  const agent = agentName(run);
  return t`${agent} stopped with an error on ${day} at ${time}.`;
}

function skippedBody(run: NoticeRun, job: 'audit' | 'check'): string {
  const day = dash(run.scheduledFor ?? run.createdAt, dayText);
  const reason = runReason(run);
  if (job === 'audit') {
    return reason !== null
      ? t`${reason} on ${day}. Choose another agent in Automations, or fix it and run the audit now.`
      : t`It was skipped on ${day}. Check its agent in Automations, then run the audit now.`;
  }
  return reason !== null
    ? t`${reason} on ${day}. Choose another agent in Automations, or fix it and run the check now.`
    : t`It was skipped on ${day}. Check its agent in Automations, then run the check now.`;
}

const sessionActions = (run: NoticeRun | undefined): NoticeAction[] =>
  typeof run?.sessionId === 'string' && run.sessionId !== '' ? [{ id: 'open_session', label: t`Open session`, sessionId: run.sessionId }] : [];

export function auditNotice(kind: AuditNotice, ctx: NoticeContext): NoticeContent {
  const run = ctx.run ?? { outcome: '' };
  const runNow: NoticeAction = { id: 'run', label: t`Run audit now` };
  const base = { key: kind };
  switch (kind) {
    case 'missed':
      return { ...base, tone: 'warn', title: t`This week’s audit was missed`, body: [missedBody(run, ctx.graceMinutes)], actions: [runNow] };
    case 'failed':
      return { ...base, tone: 'bad', title: t`The last audit failed`, body: [failedBody(run)], actions: [...sessionActions(run), { id: 'run_again', label: t`Run again` }] };
    case 'no_result': {
      const day = dash(runStart(run), dayText);
      return {
        ...base,
        tone: 'bad',
        title: t`The last audit didn’t save a result`,
        body: [t`The run on ${day} ended without saving scores, for example because the site didn’t answer every request. Open the session to see what happened, or run it again later.`],
        actions: [...sessionActions(run), { id: 'run_again', label: t`Run again` }],
      };
    }
    case 'skipped':
      return {
        ...base,
        tone: 'warn',
        title: t`This week’s audit didn’t start`,
        body: [skippedBody(run, 'audit')],
        actions: [{ id: 'edit_automation', label: t`Edit in Automations` }, runNow],
      };
    case 'paused':
      return { ...base, tone: 'warn', title: t`The weekly audit is paused`, body: [t`It was paused in Automations.`], actions: [{ id: 'resume', label: t`Resume` }] };
    case 'deleted':
      return {
        ...base,
        tone: 'warn',
        title: t`The weekly audit was deleted`,
        body: [t`Its automation was deleted in Automations. Your score history is kept; turn the audit on again to keep it going.`],
        actions: [{ id: 'turn_on', label: t`Turn on again` }],
      };
    case 'off':
      return {
        ...base,
        tone: 'info',
        title: t`The weekly audit is off`,
        body: [t`Your score history is kept. Turn the audit on again to keep it going.`],
        actions: [{ id: 'turn_on', label: t`Turn on again` }],
      };
    case 'unreadable':
      return {
        ...base,
        tone: 'warn',
        title: t`The weekly audit’s automation couldn’t be read`,
        body: [t`Automations couldn’t be read on this computer, so the audit’s schedule and last run aren’t known. Your audits and proposed changes are safe.`],
        actions: [{ id: 'retry_automations', label: t`Retry` }],
      };
    case 'elsewhere':
      return {
        ...base,
        tone: 'info',
        title: t`The weekly audit isn’t set up on this computer`,
        body: [t`These scores come from audits run on another computer, which keeps its own schedule and proposed changes. Set it up here only if this computer should run the audit instead.`],
        actions: [{ id: 'set_up', label: t`Set up here` }],
      };
    case 'folder_missing': {
      const folder = shortenHome(ctx.folder ?? '');
      return {
        ...base,
        tone: 'warn',
        title: t`Site folder not found`,
        body: [t`${folder} isn’t there anymore. Audits report only until you choose it again.`],
        actions: [{ id: 'choose_folder', label: t`Choose folder…` }],
      };
    }
    case 'needs': {
      const n = ctx.pending ?? 0;
      const body: string[] = [];
      if (typeof ctx.needsAt === 'number' && Number.isFinite(ctx.needsAt)) {
        const day = dayText(ctx.needsAt);
        body.push(t`From the audit on ${day}.`);
      }
      body.push(t`Nothing changes on your site until you accept a change, and you decide when it goes live.`);
      return {
        ...base,
        tone: 'info',
        title: plural(n, { one: '# proposed change waits for you', other: '# proposed changes wait for you' }),
        body,
        actions: [{ id: 'review', label: t`Review changes`, ...(ctx.needsSnapshotId === undefined ? {} : { snapshotId: ctx.needsSnapshotId }) }],
      };
    }
    case 'browser':
      return {
        ...base,
        tone: 'info',
        title: t`Audits run in the desktop app`,
        body: [t`You can read scores and findings here. Running an audit, choosing a site folder and accepting changes need the orvanta desktop app.`],
        actions: [],
      };
  }
}

function answersRunNotice(kind: Exclude<AnswersNotice, 'none_asked' | 'not_asked' | 'limited'>, ctx: NoticeContext): NoticeContent {
  const run = ctx.run ?? { outcome: '' };
  const askNow: NoticeAction = { id: 'run', label: t`Ask now` };
  const base = { key: kind };
  switch (kind) {
    case 'missed':
      return { ...base, tone: 'warn', title: t`This week’s check was missed`, body: [missedBody(run, ctx.graceMinutes)], actions: [askNow] };
    case 'failed':
      return { ...base, tone: 'bad', title: t`The last check failed`, body: [failedBody(run)], actions: [...sessionActions(run), { id: 'run_again', label: t`Run again` }] };
    case 'no_result': {
      const day = dash(runStart(run), dayText);
      return {
        ...base,
        tone: 'bad',
        title: t`The last check didn’t save answers`,
        body: [t`The run on ${day} ended without saving answers. Open the session to see what happened, or run it again later.`],
        actions: [...sessionActions(run), { id: 'run_again', label: t`Run again` }],
      };
    }
    case 'skipped':
      return {
        ...base,
        tone: 'warn',
        title: t`This week’s check didn’t start`,
        body: [skippedBody(run, 'check')],
        actions: [{ id: 'edit_automation', label: t`Edit in Automations` }, askNow],
      };
    case 'paused':
      return { ...base, tone: 'warn', title: t`AI answers is paused`, body: [t`It was paused in Automations.`], actions: [{ id: 'resume', label: t`Resume` }] };
    case 'deleted':
      return {
        ...base,
        tone: 'warn',
        title: t`The weekly check was deleted`,
        body: [t`Its automation was deleted in Automations. Your questions and answers are kept; turn the check on again to keep it going.`],
        actions: [{ id: 'turn_on', label: t`Turn on again` }],
      };
    case 'off':
      return {
        ...base,
        tone: 'info',
        title: t`AI answers is off`,
        body: [t`Your questions and answers are kept. Turn the check on again to keep it going.`],
        actions: [{ id: 'turn_on', label: t`Turn on again` }],
      };
    case 'unreadable':
      return {
        ...base,
        tone: 'warn',
        title: t`The weekly check’s automation couldn’t be read`,
        body: [t`Automations couldn’t be read on this computer, so the check’s schedule and last run aren’t known. Your questions and answers are safe.`],
        actions: [{ id: 'retry_automations', label: t`Retry` }],
      };
    case 'elsewhere':
      return {
        ...base,
        tone: 'info',
        title: t`AI answers isn’t set up on this computer`,
        body: [t`These answers come from checks run on another computer, which keeps its own schedule. Set it up here only if this computer should run the check instead.`],
        actions: [{ id: 'set_up', label: t`Set up here` }],
      };
    case 'browser':
      return {
        ...base,
        tone: 'info',
        title: t`Checks run in the desktop app`,
        body: [t`You can read answers here. Asking AI assistants needs the orvanta desktop app, where your AI provider keys are.`],
        actions: [],
      };
  }
}

/** Why an assistant wasn't asked in a check, told with the key or sign-in it was asked through. */
export function skipText(reason: string | null | undefined, name: string, credential: string | null, day: string): string {
  if (credential !== null) {
    switch (reason) {
      case 'key_rejected':
        return t`The ${credential} was rejected on ${day}.`;
      case 'signed_out':
        return t`Your ${credential} expired on ${day}.`;
      case 'no_credit':
        return t`The ${credential} was out of credit on ${day}. Top it up with the provider; the next check asks again.`;
      case 'limit_reached':
        return t`The ${credential} had reached its usage limit on ${day}. Nothing to do; the next check asks again.`;
      case 'provider_error':
        return t`The ${credential} answered with an error on ${day}. The next check asks again.`;
      case 'unreachable':
        return t`The ${credential} couldn’t be reached on ${day}. The next check asks again.`;
      case 'not_offered':
        return t`The ${credential} doesn’t offer ${name}’s model, so it wasn’t asked on ${day}.`;
      case 'no_web_search':
        return t`${name} couldn’t search the web through the ${credential} on ${day}.`;
    }
  }
  if (reason === 'no_provider') return t`No AI provider for ${name} was set up on the computer that ran the check on ${day}.`;
  return t`${name} wasn’t asked on ${day}.`;
}

/** Why a limited assistant's answers don't count in a check. */
export function limitedText(name: string, n: number, day: string): string {
  return plural(n, {
    one: `${name} stopped answering after # question on ${day}, so its answers aren’t counted in that check. Nothing to do; the next check asks again.`,
    other: `${name} stopped answering after # questions on ${day}, so its answers aren’t counted in that check. Nothing to do; the next check asks again.`,
  });
}

const label = (a: Pick<CheckedAssistant, 'credential'>) => (typeof a.credential === 'string' && a.credential !== '' ? credentialLabel(a.credential) : null);

function noneAskedNotice(latest: FullCheckFacts | null | undefined, day: string): NoticeContent {
  const assistants = latest?.answers?.assistants ?? [];
  const labels = assistants.map(label);
  const named = labels.every((l) => l !== null) ? [...new Set(labels as string[])] : [];
  const refused = formatList(named);
  return {
    key: 'none_asked',
    tone: 'warn',
    title: t`No assistant could be asked`,
    body: [named.length > 0 ? t`On ${day} every provider refused: ${refused}.` : t`On ${day} no assistant could be asked.`],
    actions: [{ id: 'open_providers', label: t`Open AI providers` }],
  };
}

/** How many assistants answered in the newest check: the ones its rate counts. */
function answeredCount(latest: FullCheckFacts | null | undefined): number {
  const list = latest?.summary?.assistants;
  if (!Array.isArray(list)) return 0;
  return list.filter((a) => a?.state === 'asked' && typeof a.answered === 'number' && a.answered > 0).length;
}

export interface AnswersNoticeContext extends NoticeContext {
  latest?: FullCheckFacts | null | undefined;
}

/** The notices of the AI-answers part; an assistant that wasn't asked has one of its own. */
export function answersNotices(model: Pick<AnswersPageModel, 'notices' | 'notAsked' | 'limited'>, ctx: AnswersNoticeContext): NoticeContent[] {
  const at = ctx.latest?.auditedAt;
  const parsed = typeof at === 'string' ? Date.parse(at) : typeof at === 'number' ? at : NaN;
  const day = Number.isFinite(parsed) ? dayText(parsed) : '–';
  return model.notices.flatMap((kind): NoticeContent[] => {
    if (kind === 'none_asked') return [noneAskedNotice(ctx.latest, day)];
    if (kind === 'not_asked') {
      const answered = answeredCount(ctx.latest);
      return model.notAsked.map((a) => {
        const name = assistantNameOf(a);
        return {
          key: `not_asked:${a.id}`,
          tone: 'warn',
          title: t`${name} wasn’t asked`,
          body: [
            skipText(a.reason, name, label(a), day),
            plural(answered, { one: 'The rate counts the # assistant that answered.', other: 'The rate counts the # assistants that answered.' }),
          ],
          actions: [a.reason === 'signed_out' ? { id: 'sign_in', label: t`Sign in again` } : { id: 'open_providers', label: t`Fix in AI providers` }],
        };
      });
    }
    if (kind === 'limited') {
      return model.limited.map((a) => {
        const name = assistantNameOf(a);
        return { key: `limited:${a.id}`, tone: 'neutral', title: t`${name} reached its usage limit`, body: [limitedText(name, typeof a.asked === 'number' ? a.asked : 0, day)], actions: [] };
      });
    }
    return [answersRunNotice(kind, ctx)];
  });
}

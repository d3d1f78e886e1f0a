// One lane of the Publish sheet per ticked platform: what each platform's lane starts its settings
// from, what it checks and sends, and where the lane stands from its checks' answers.
import { t } from '@lingui/core/macro';

import { platformName, publicationRequestBody, type LanePhase, type Platform } from '../model';
import { hasIssues, settingsIssues, type CheckedFile, type Issues } from '../rules/checks';
import { CONSENT_VERSIONS } from '../rules/consent';
import { defaultSettings, settingsToSend, type PlatformSettings, type ThreadsSettings, type YouTubeSettings } from '../rules/settings';
import type { WhenFields } from '../schedule';
import type { PreflightAnswer } from './preflight';

export interface LaneDefinition {
  platform: Platform;
  consentVersion: string;
  /** The settings a lane starts from; none without a format. */
  initial: (answer: PreflightAnswer) => PlatformSettings | null;
  issues: (settings: PlatformSettings, files: readonly CheckedFile[]) => Issues;
  /** Fields that still wait for the person's choice. */
  unchosen: (settings: PlatformSettings) => string[];
  /** What the person does next while fields are unchosen. */
  next: (settings: PlatformSettings) => string | undefined;
  /** A sentence when the settings can't go at the chosen time. */
  scheduleRule: (settings: PlatformSettings, scheduled: boolean) => string | undefined;
  sent: (settings: PlatformSettings) => Record<string, unknown>;
}

function source(answer: PreflightAnswer) {
  return {
    format: answer.format,
    copy: answer.copy,
    ...(answer.internalTitle === undefined ? {} : { internalTitle: answer.internalTitle }),
  };
}

function definition(platform: Platform, parts: Partial<LaneDefinition> = {}): LaneDefinition {
  return {
    platform,
    consentVersion: CONSENT_VERSIONS[platform],
    initial: (answer) => (answer.format === null ? null : defaultSettings(platform, source(answer))),
    issues: (settings, files) => settingsIssues(platform, settings as never, files),
    unchosen: () => [],
    next: () => undefined,
    scheduleRule: () => undefined,
    sent: (settings) => settingsToSend(platform, settings),
    ...parts,
  };
}

const YOUTUBE_CHOICES = ['privacyStatus', 'madeForKids', 'syntheticMedia'] as const;

export const LANES: Record<Platform, LaneDefinition> = {
  tiktok: definition('tiktok', {
    unchosen: (s) => ('privacyLevel' in s && s.privacyLevel === null ? ['privacyLevel'] : []),
    next: (s) => ('privacyLevel' in s && s.privacyLevel === null ? t`Choose TikTok privacy` : undefined),
  }),
  youtube: definition('youtube', {
    unchosen: (s) => YOUTUBE_CHOICES.filter((field) => (s as YouTubeSettings)[field] === null),
    next: (s) => {
      const y = s as YouTubeSettings;
      if (y.privacyStatus === null) return t`Choose YouTube visibility`;
      if (y.madeForKids === null) return t`Say whether the video is made for kids`;
      if (y.syntheticMedia === null) return t`Answer YouTube’s altered-content question`;
      return undefined;
    },
    scheduleRule: (s, scheduled) =>
      scheduled && (s as YouTubeSettings).privacyStatus !== 'public'
        ? t`YouTube makes a scheduled video public at its time. Choose Public to schedule it, or upload now.`
        : undefined,
  }),
  facebook: definition('facebook', {
    unchosen: (s) => {
      const f = s as { format: string; message: string; link?: string };
      return f.format === 'text' && f.message.trim() === '' && (f.link ?? '').trim() === '' ? ['message'] : [];
    },
  }),
  threads: definition('threads', {
    unchosen: (s) => {
      const th = s as ThreadsSettings;
      return th.format === 'text' && th.text.trim() === '' ? ['text'] : [];
    },
  }),
};

/** Threads' alternative texts follow the checked copy: when they differ, the copy's win. */
export function syncAltText(settings: PlatformSettings, answer: PreflightAnswer): PlatformSettings {
  const th = settings as ThreadsSettings;
  if (th.format === 'text' || !Array.isArray(th.altText)) return settings;
  const fromCopy = (answer.copy.media ?? []).map((m) => (typeof m.altText === 'string' && m.altText.trim() !== '' ? m.altText.trim() : null));
  return JSON.stringify(fromCopy) === JSON.stringify(th.altText) ? settings : { ...th, altText: fromCopy };
}

// ---- where a lane stands -------------------------------------------------------------------

export type LaneFix = 'media';

export interface LaneStatus {
  phase: LanePhase;
  problems: string[];
  next?: string | undefined;
  fix?: LaneFix | undefined;
  schedule?: { at: string } | undefined;
}

export interface LaneFacts {
  definition: LaneDefinition;
  /** The media roll up to something else than done or none. */
  waiting: boolean;
  authorize: boolean;
  /** A failed check's sentence, or ''. */
  failure: string;
  /** The ticked accounts, with their names. */
  accounts: readonly { id: string; name: string }[];
  answers: ReadonlyMap<string, PreflightAnswer>;
  settings: PlatformSettings | null;
  /** The settings as they were sent with the answers' checks ('' when sent without settings). */
  checkedWith: string | null;
  running: boolean;
  files: readonly CheckedFile[];
  when: { scheduled: boolean; problem: string; at: string };
}

/** The settings as a check sends them, as text to compare; '' for none. */
export function sentText(definition: LaneDefinition, settings: PlatformSettings | null): string {
  return settings === null ? '' : JSON.stringify(definition.sent(settings));
}

const issueTexts = (issues: Issues): string[] => Object.values(issues).filter((m): m is string => m !== undefined);

/** Where the lane stands, in the order its steps are taken. */
export function laneStatus(facts: LaneFacts): LaneStatus {
  const { definition, accounts, answers, settings } = facts;
  if (facts.waiting) return { phase: 'waiting', problems: [] };
  if (facts.authorize) return { phase: 'authorize', problems: [] };
  if (facts.failure !== '') return { phase: 'blocked', problems: [facts.failure] };
  const answered = accounts.map((a) => ({ account: a, answer: answers.get(a.id) }));
  if (accounts.length === 0 || answered.some(({ answer }) => answer === undefined)) return { phase: 'checking', problems: [] };
  const several = accounts.length > 1;
  const named = (name: string, message: string) => (several ? `${name}: ${message}` : message);
  const typeFix = (): LaneFix | undefined =>
    answered.some(({ answer }) => answer!.blockers.some((b) => b.code === 'media_type_unsupported')) ? 'media' : undefined;
  const general = answered.flatMap(({ account, answer }) => answer!.blockers.filter((b) => b.field === undefined).map((b) => named(account.name, b.message)));
  if (general.length > 0) return { phase: 'blocked', problems: general, fix: typeFix() };
  const first = answered[0]!.answer!;
  if (first.format === null || settings === null) {
    return facts.running ? { phase: 'checking', problems: [] } : { phase: 'blocked', problems: [t`This post can’t be published here.`] };
  }
  const issues = definition.issues(settings, facts.files);
  if (hasIssues(issues)) return { phase: 'settings', problems: issueTexts(issues), next: definition.next(settings) };
  const rule = definition.scheduleRule(settings, facts.when.scheduled);
  const timeProblem = facts.when.scheduled ? facts.when.problem : '';
  if (timeProblem !== '' || rule !== undefined) {
    const sentence = timeProblem !== '' ? timeProblem : rule!;
    return { phase: 'settings', problems: [sentence], next: sentence };
  }
  if (facts.running || facts.checkedWith !== sentText(definition, settings)) return { phase: 'checking', problems: [] };
  if (answered.some(({ answer }) => answer!.consentTextVersion !== undefined && answer!.consentTextVersion !== definition.consentVersion)) {
    return { phase: 'blocked', problems: [t`This app shows outdated consent wording. Update orvanta before posting. Nothing was sent.`] };
  }
  const refusals = answered.flatMap(({ account, answer }) => {
    if (answer!.blockers.length > 0) return answer!.blockers.map((b) => named(account.name, b.message));
    return answer!.eligible ? [] : [named(account.name, t`This account can’t take this post right now.`)];
  });
  if (refusals.length > 0) return { phase: 'blocked', problems: refusals, fix: typeFix() };
  return { phase: 'ready', problems: [], ...(facts.when.scheduled && facts.when.at !== '' ? { schedule: { at: facts.when.at } } : {}) };
}

// ---- the request ---------------------------------------------------------------------------

export interface LaneBodyInput {
  facts: Pick<LaneFacts, 'definition' | 'accounts' | 'answers' | 'settings' | 'checkedWith' | 'running'>;
  contentId: string;
  revisionId: string;
  variantKey: string;
  when: WhenFields;
}

/** The publication request of the lane, as text; refused unless every account was checked with these settings. */
export function laneBody({ facts, contentId, revisionId, variantKey, when }: LaneBodyInput): string {
  const { definition, accounts, answers, settings } = facts;
  const platform = platformName(definition.platform);
  const checked = settings !== null && !facts.running && facts.checkedWith === sentText(definition, settings) && accounts.length > 0 && accounts.every((a) => answers.has(a.id));
  if (!checked) throw new Error(t`${platform} isn’t checked yet. Nothing was sent.`);
  const sent = definition.sent(settings);
  return publicationRequestBody({
    contentId,
    revisionId,
    variantKey,
    timeZone: when.timeZone,
    consentVersion: definition.consentVersion,
    schedule: when.mode === 'scheduled' ? when : null,
    targets: accounts.map((a) => ({ destinationId: a.id, settings: sent, dependencyToken: answers.get(a.id)!.dependencyToken })),
  });
}

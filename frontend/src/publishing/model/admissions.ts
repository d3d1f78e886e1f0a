// How each platform's send is recorded so that a retry never publishes twice: one record per post
// revision and platform, kept for the page's life, holding the request's retry identity and the
// exact text that was sent. A send whose outcome could not be known is only ever repeated as it was.
import { t } from '@lingui/core/macro';

import { ExternalStore } from '../../lib/externalStore';
import { platformName, type Platform } from './platforms';
import { pendingPlatforms, type Admission, type PerPlatform, type PublishSelection } from './selection';

// ---- the request ---------------------------------------------------------------------------

export interface PublicationTargetInput {
  destinationId: string;
  settings: unknown;
  dependencyToken: string;
}

/** The chosen time as the request carries it; `occurrence` only when that wall time happens twice. */
export interface ScheduleFieldsInput {
  wallTime: string;
  timeZone: string;
  occurrence?: 'first' | 'second' | undefined;
}

export interface PublicationRequestInput {
  contentId: string;
  revisionId: string;
  variantKey: string;
  /** This computer's zone, sent with an immediate publication. */
  timeZone: string;
  targets: readonly PublicationTargetInput[];
  consentVersion: string;
  /** None (or a "now" choice) publishes now. */
  schedule?: (ScheduleFieldsInput & { mode?: string }) | { mode: 'now' } | null | undefined;
}

/** The text of one publication request, without its retry identity; sent as it is on every retry. */
export function publicationRequestBody(input: PublicationRequestInput): string {
  const { contentId, revisionId, variantKey, timeZone, targets, consentVersion, schedule } = input;
  const when =
    schedule === null || schedule === undefined || schedule.mode === 'now' || !('wallTime' in schedule)
      ? { mode: 'now', timeZone }
      : {
          mode: 'scheduled',
          wallTime: schedule.wallTime,
          timeZone: schedule.timeZone,
          ...(schedule.occurrence === undefined ? {} : { occurrence: schedule.occurrence }),
        };
  return JSON.stringify({
    contentId,
    revisionId,
    variantKey,
    ...when,
    targets: targets.map(({ destinationId, settings, dependencyToken }) => ({ destinationId, settings, dependencyToken })),
    consent: { textVersion: consentVersion, accepted: true },
  });
}

// ---- the store -----------------------------------------------------------------------------

export interface AdmissionRecord {
  /** The request's retry identity (`mutationId`). */
  key: string;
  /** The exact text sent. */
  body: string;
  accountIds: readonly string[];
  admission: Admission | null;
}

type PostRecords = PerPlatform<AdmissionRecord>;

export interface PostAttempts {
  admissions: PerPlatform<Admission>;
  sentTo: PerPlatform<readonly string[]>;
}

const NO_ATTEMPTS: PostAttempts = { admissions: {}, sentTo: {} };

/** The key of one revision of one post. */
export function postKeyOf(contentId: string, revisionId: string): string {
  return `${contentId}:${revisionId}`;
}

/** Every send record of the page, by post revision and platform. Subscribers hear of every change. */
export class AdmissionStore {
  private readonly posts = new ExternalStore<ReadonlyMap<string, PostRecords>>(new Map());
  private readonly views = new WeakMap<PostRecords, PostAttempts>();

  subscribe = (listener: () => void): (() => void) => this.posts.subscribe(listener);

  record(postKey: string, platform: Platform): AdmissionRecord | undefined {
    return this.posts.get().get(postKey)?.[platform];
  }

  /** Admissions and covered accounts of one post revision; the same object until it changes. */
  attempts = (postKey: string): PostAttempts => {
    const records = this.posts.get().get(postKey);
    if (records === undefined) return NO_ATTEMPTS;
    let view = this.views.get(records);
    if (view === undefined) {
      view = { admissions: {}, sentTo: {} };
      for (const [platform, record] of Object.entries(records) as [Platform, AdmissionRecord][]) {
        if (record.admission === null) continue;
        view.admissions[platform] = record.admission;
        view.sentTo[platform] = record.accountIds;
      }
      this.views.set(records, view);
    }
    return view;
  };

  put(postKey: string, platform: Platform, record: AdmissionRecord): void {
    this.posts.update((posts) => new Map(posts).set(postKey, { ...posts.get(postKey), [platform]: record }));
  }

  /** Sets the admission of a stored record; nothing happens without one. */
  settle(postKey: string, platform: Platform, admission: Admission): void {
    const record = this.record(postKey, platform);
    if (record !== undefined) this.put(postKey, platform, { ...record, admission });
  }
}

/** The page's one store: it outlives every Publish sheet. */
export const admissionStore = new AdmissionStore();

// ---- sending -------------------------------------------------------------------------------

export interface SendFailure {
  /** The backend (or something before it) surely refused: nothing was published. */
  definite: boolean;
  status?: number | undefined;
  message: string;
}

export interface AdmissionOutcome {
  provider: Platform;
  admission: Admission;
}

/** Statuses that turn a request away before the backend could look up an earlier one. */
const TURNED_AWAY = new Set([401, 403, 408, 429]);

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

function stillUnknown(platform: Platform): string {
  const name = platformName(platform);
  return t`It still isn’t known whether ${name} got this post: this try was turned away before the first request could be looked up. Try ${name} again in a minute (sign in first if asked); it resends the same request.`;
}

type Begun = { retry: boolean; record: AdmissionRecord } | { outcome: Admission } | null;

/** Claims the platform's record for a send; null when it is already sending or sent. */
function begin(store: AdmissionStore, postKey: string, platform: Platform, accountIds: readonly string[], bodyFor: (platform: Platform) => string): Begun {
  const stored = store.record(postKey, platform);
  const state = stored?.admission?.state;
  if (state === 'sending' || state === 'sent') return null;
  if (stored !== undefined && state === 'unknown') {
    const record = { ...stored, admission: { state: 'sending' as const } };
    store.put(postKey, platform, record);
    return { retry: true, record };
  }
  const key = crypto.randomUUID();
  let body: string;
  try {
    body = bodyFor(platform);
  } catch (error) {
    const message = messageOf(error);
    const outcome: Admission = { state: 'failed', message: message !== '' ? message : t`This channel isn’t ready. Nothing was sent.` };
    store.put(postKey, platform, { key, body: '', accountIds, admission: outcome });
    return { outcome };
  }
  const record: AdmissionRecord = { key, body, accountIds, admission: { state: 'sending' } };
  store.put(postKey, platform, record);
  return { retry: false, record };
}

function failureOutcome(platform: Platform, retry: boolean, failure: SendFailure): Admission {
  if (!failure.definite) return { state: 'unknown', message: failure.message };
  const looked = failure.status !== undefined && !TURNED_AWAY.has(failure.status);
  if (!retry || looked) return { state: 'failed', message: failure.message };
  return { state: 'unknown', message: stillUnknown(platform) };
}

/**
 * Sends every platform still to send that has consent (or whose outcome is unknown) in parallel.
 * A failed platform gets a new key and body; an unknown one resends its stored body under its
 * stored key, whatever changed since. Every outcome is settled in the store.
 */
export async function sendAdmissions(
  state: PublishSelection,
  postKey: string,
  store: AdmissionStore,
  bodyFor: (platform: Platform) => string,
  send: (platform: Platform, body: string, key: string) => Promise<{ id?: unknown; title?: unknown } | null | undefined>,
  classify: (platform: Platform, error: unknown) => SendFailure,
): Promise<AdmissionOutcome[]> {
  const chosen = pendingPlatforms(state).filter(({ provider }) => state.consent[provider] === true || state.admissions[provider]?.state === 'unknown');
  const outcomes = await Promise.all(
    chosen.map(async ({ provider, accountIds }): Promise<AdmissionOutcome | null> => {
      const begun = begin(store, postKey, provider, accountIds, bodyFor);
      if (begun === null) return null;
      if ('outcome' in begun) return { provider, admission: begun.outcome };
      let admission: Admission;
      try {
        const job = await send(provider, begun.record.body, begun.record.key);
        admission = { state: 'sent' };
        if (typeof job?.id === 'string') admission.jobId = job.id;
        if (typeof job?.title === 'string') admission.title = job.title;
      } catch (error) {
        let failure: SendFailure;
        try {
          failure = classify(provider, error);
        } catch {
          failure = { definite: false, message: messageOf(error) };
        }
        admission = failureOutcome(provider, begun.retry, failure);
      }
      store.settle(postKey, provider, admission);
      return { provider, admission };
    }),
  );
  return outcomes.filter((outcome): outcome is AdmissionOutcome => outcome !== null);
}

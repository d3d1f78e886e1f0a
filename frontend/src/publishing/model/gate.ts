// The Publish sheet's main button: its label, whether it is on, and the one sentence beside it
// that says what is still missing and on which platform.
import { plural, t } from '@lingui/core/macro';

import { MAX_TARGETS, platformList, platformName, type Platform } from './platforms';
import { pendingPlatforms, tickedPlatforms, type PerPlatform, type PublishSelection } from './selection';

export type UploadRollup = 'none' | 'failed' | 'done' | 'uploading';

/** Where the media of one copy stand: nothing to upload, a failure, all uploaded, or still going. */
export function uploadRollup(mediaIds: readonly string[], uploadStates: ReadonlyMap<string, { state: string }>): UploadRollup {
  if (mediaIds.length === 0) return 'none';
  const states = mediaIds.map((id) => uploadStates.get(id)?.state ?? 'checking');
  if (states.some((state) => state === 'failed' || state === 'needs_file')) return 'failed';
  return states.every((state) => state === 'done') ? 'done' : 'uploading';
}

export type LanePhase = 'waiting' | 'authorize' | 'blocked' | 'checking' | 'settings' | 'ready';

export interface LaneGateStatus {
  phase: LanePhase | string;
  /** The lane's own next-step sentence. */
  next?: string | undefined;
  schedule?: { at: string } | undefined;
}

export interface PublishGate {
  enabled: boolean;
  hint: string;
  label: string;
  /** Every platform still to send failed or has an unknown outcome. */
  retry: boolean;
  /** The lane the hint is about. */
  focus?: Platform;
}

function gateLabel(state: PublishSelection, pending: readonly Platform[], laneStatus: PerPlatform<LaneGateStatus>): { label: string; retry: boolean } {
  const retry =
    pending.length > 0 &&
    pending.every((p) => {
      const admission = state.admissions[p]?.state;
      return admission === 'failed' || admission === 'unknown';
    });
  if (retry) {
    const retried = platformList(pending);
    return { label: t`Try ${retried} again`, retry };
  }
  const only = pending.length === 1 ? laneStatus[pending[0]!]?.schedule : undefined;
  if (only !== undefined) {
    const platform = platformName(pending[0]!);
    const at = only.at;
    return { label: t`Schedule on ${platform} for ${at}`, retry };
  }
  const count = pending.length;
  if (pending.some((p) => laneStatus[p]?.schedule !== undefined)) {
    return { label: t`Send to ${plural(count, { one: '# channel', other: '# channels' })}`, retry };
  }
  if (count > 0) return { label: t`Publish now to ${plural(count, { one: '# channel', other: '# channels' })}`, retry };
  return { label: t`Publish now`, retry };
}

/** The first missing step among the platforms that send anew, as a hint with its lane. */
function missingStep(
  state: PublishSelection,
  taking: readonly { provider: Platform; accountIds: readonly string[] }[],
  laneStatus: PerPlatform<LaneGateStatus>,
  uploads: PerPlatform<UploadRollup>,
): { hint: string; focus?: Platform } | null {
  const crowded = taking.find(({ accountIds }) => accountIds.length > MAX_TARGETS);
  if (crowded !== undefined) {
    const max = MAX_TARGETS;
    const platform = platformName(crowded.provider);
    return { hint: t`Tick at most ${max} ${platform} accounts`, focus: crowded.provider };
  }
  const providers = taking.map(({ provider }) => provider);
  if (providers.some((p) => uploads[p] === 'uploading')) return { hint: t`On once the upload finishes` };
  if (providers.some((p) => uploads[p] === 'failed')) return { hint: t`Upload the media to publish` };
  const inPhase = (phase: LanePhase) => providers.filter((p) => laneStatus[p]?.phase === phase);
  const blocked = inPhase('blocked');
  if (blocked.length > 0) {
    const platforms = platformList(blocked);
    return { hint: t`Fix or untick ${platforms} to publish`, focus: blocked[0]! };
  }
  const authorize = inPhase('authorize');
  if (authorize.length > 0) {
    const platforms = platformList(authorize);
    return { hint: t`Authorize ${platforms} on this computer first.`, focus: authorize[0]! };
  }
  const settings = inPhase('settings');
  if (settings.length > 0) {
    const next = settings.length === 1 ? laneStatus[settings[0]!]?.next : undefined;
    const platforms = platformList(settings);
    return { hint: next !== undefined && next !== '' ? next : t`Finish ${platforms} settings`, focus: settings[0]! };
  }
  if (providers.some((p) => laneStatus[p]?.phase !== 'ready')) return { hint: t`Checking each channel…` };
  const unconfirmed = providers.filter((p) => state.consent[p] !== true);
  if (unconfirmed.length > 0) {
    const platforms = platformList(unconfirmed);
    return { hint: t`Confirm ${platforms} to publish`, focus: unconfirmed[0]! };
  }
  return null;
}

/**
 * The main button of the Publish sheet. `laneStatus` is each lane's reported status, `uploads`
 * the roll-up of each ticked platform's media.
 */
export function publishGate(
  state: PublishSelection,
  laneStatus: PerPlatform<LaneGateStatus>,
  uploads: PerPlatform<UploadRollup>,
): PublishGate {
  const pending = pendingPlatforms(state);
  const { label, retry } = gateLabel(
    state,
    pending.map(({ provider }) => provider),
    laneStatus,
  );
  const off = (hint: string, focus?: Platform): PublishGate => ({ enabled: false, hint, label, retry, ...(focus === undefined ? {} : { focus }) });
  if (Object.values(state.admissions).some((admission) => admission?.state === 'sending')) return off(t`Sending…`);
  if (state.accounts.size === 0) return off(t`Connect a channel to publish`);
  if (tickedPlatforms(state).length === 0) return off(t`Tick a channel to publish`);
  if (pending.length === 0) return { enabled: false, hint: t`Sent to every ticked channel`, label: t`Publish now`, retry: false };
  // A platform of unknown outcome resends its stored request as it was: nothing of today's lane counts.
  const taking = pending.filter(({ provider }) => state.admissions[provider]?.state !== 'unknown');
  const missing = missingStep(state, taking, laneStatus, uploads);
  if (missing !== null) return off(missing.hint, missing.focus);
  return { enabled: true, hint: '', label, retry };
}

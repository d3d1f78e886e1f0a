// Sending a target action. A send whose answer never came back may have reached the backend, so
// trying it again sends the very same request text: the target's version in it lets the backend
// take it once and refuse a copy, and the person sees the outcome the backend settled on.
import { ApiError, ChannelsError, type ChannelNeeds } from '../../account/api';
import { isAbortError } from '../../lib/abort';
import type { Requester } from '../../workspace/loaders';
import { actionBody } from './publicationModel';

export type TargetAction = 'check_status' | 'send_again' | 'mark_published' | 'resume';

interface UnclearSend {
  action: TargetAction;
  body: string;
}

// Per publication and target, the request whose outcome is not known; kept for the page's life.
const unclear = new Map<string, UnclearSend>();

function keyOf(jobId: string, targetId: string): string {
  return `${jobId}\n${targetId}`;
}

/** No answer says what became of the request: it may or may not have been taken. */
export function isUnclearFailure(error: unknown): boolean {
  if (isAbortError(error) || error instanceof ChannelsError) return false;
  if (error instanceof ApiError) return error.status >= 500;
  return true;
}

export function actionPath(jobId: string, targetId: string): string {
  return `/publications/${encodeURIComponent(jobId)}/targets/${encodeURIComponent(targetId)}/actions`;
}

/**
 * Sends the action for a target at its `version` (through the broker with `needs`, or plainly
 * without); after an unclear failure of the same action the kept text is sent again unchanged.
 */
export async function sendTargetAction(
  request: Requester,
  jobId: string,
  target: { id: string; version: number },
  action: TargetAction,
  acknowledged: boolean,
  needs: ChannelNeeds | undefined,
): Promise<unknown> {
  const key = keyOf(jobId, target.id);
  const kept = unclear.get(key);
  const body = kept !== undefined && kept.action === action ? kept.body : actionBody(action, target.version, acknowledged);
  try {
    const answer = await request(actionPath(jobId, target.id), { method: 'POST', body, ...(needs === undefined ? {} : { channels: needs }) });
    unclear.delete(key);
    return answer;
  } catch (error) {
    if (isUnclearFailure(error)) unclear.set(key, { action, body });
    else if (!isAbortError(error)) unclear.delete(key);
    throw error;
  }
}

/** Forgets the kept requests (a fresh page in tests). */
export function resetTargetActionsForTests(): void {
  unclear.clear();
}

// Account calls that agents need but only the page can make: it alone holds the account's
// tokens. orvanta asks through the event "visibility://account" and waits for the reply sent back
// with "visibility_account_reply".
import type { ApiRequestOptions } from '../account/api';
import { accountReply, onVisibilityAccount, type AccountReply } from './bridge';

export type AccountRequestFn = (path: string, options?: ApiRequestOptions) => Promise<unknown>;

const REQ_ID = /^[0-9a-f]{32}$/;
const PROJECT_ID = /^[A-Za-z0-9_-]{1,64}$/;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Makes the account call that a "visibility://account" payload asks for and gives the reply, or
 * null when the payload has no usable request id (nobody could receive a reply). Never fails.
 */
export async function accountRequestPerform(payload: unknown, request: AccountRequestFn): Promise<AccountReply | null> {
  const p = isObject(payload) ? payload : {};
  const { reqId, op, projectId, userId, body } = p;
  if (typeof reqId !== 'string' || !REQ_ID.test(reqId)) return null;
  const refuse = (status: number, error: string): AccountReply => ({ reqId, status, body: { error } });

  if (op !== 'settings' && op !== 'save') return refuse(400, 'unknown_operation');
  if (typeof projectId !== 'string' || !PROJECT_ID.test(projectId)) return refuse(400, 'invalid_project');
  if (typeof userId !== 'string' || userId === '') return refuse(401, 'session_required');
  const hasBody = body !== undefined && body !== null;
  if (op === 'save' ? !isObject(body) : hasBody) return refuse(400, 'invalid_body');

  let status = 200;
  const onStatus = (reported: number) => {
    status = reported;
  };
  try {
    const answer =
      op === 'settings'
        ? await request(`/projects/${projectId}/visibility/answers/settings`, { method: 'GET', accountId: userId, onStatus })
        : await request(`/projects/${projectId}/visibility/snapshots`, {
            method: 'POST',
            accountId: userId,
            body: JSON.stringify(body),
            onStatus,
          });
    return { reqId, status, body: answer ?? null };
  } catch (e) {
    const failure = isObject(e) ? e : {};
    return {
      reqId,
      status: typeof failure.status === 'number' ? failure.status : 0,
      body: failure.body ?? null,
    };
  }
}

/**
 * Answers orvanta's account requests for as long as the returned function isn't called. Replies
 * that can't be delivered are dropped: orvanta's wait ends on its own.
 */
export function relayAccountRequests(request: AccountRequestFn): () => void {
  return onVisibilityAccount((payload) => {
    void accountRequestPerform(payload, request).then((reply) => {
      if (reply !== null) accountReply(reply).catch(() => undefined);
    });
  });
}

// "Earlier messages, summarised": what the agent works from after it summarised its conversation,
// and the messages the summary replaced, as the agent reports them.
import { useLingui } from '@lingui/react/macro';
import { X } from 'lucide-react';

import { Button } from '../../components/ui/Button';
import { useRequest } from '../../lib/useRequest';
import { dateTime, errorText } from '../../sessions/client';
import { isObject, text } from './conversation';
import { Markup } from './Markup';

export interface SummaryDetail {
  summary: string;
  originals: Array<{ role: string; toolName: string; text: string }>;
  at: number | null;
  model: string;
}

export function readSummary(answer: unknown): SummaryDetail {
  const a = isObject(answer) ? answer : {};
  return {
    summary: text(a.summary),
    originals: Array.isArray(a.originals) ? a.originals.filter(isObject).map((o) => ({ role: text(o.role), toolName: text(o.toolName), text: text(o.text) })) : [],
    at: typeof a.at === 'number' ? a.at : null,
    model: text(a.model).replace(/^.*\//, ''),
  };
}

/** `entryId` names the summary `load` reads: another id reads afresh. */
export function SummaryPanel({ entryId, load, onClose }: { entryId: string; load: () => Promise<unknown>; onClose: () => void }) {
  const { t } = useLingui();
  const asked = useRequest(entryId, async () => readSummary(await load()));
  const detail = asked.data ?? null;
  const replaced = detail?.originals.length ?? 0;
  const error = asked.error !== null ? errorText(asked.error) : '';
  const speaker = (role: string, tool: string) => (role === 'user' ? t`You` : role === 'assistant' ? t`orvanta agent` : tool !== '' ? tool : t`Tool`);
  return (
    <div
      role="dialog"
      aria-label={t`Earlier messages, summarised`}
      className="absolute inset-0 z-20 flex flex-col bg-surface"
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-border px-3">
        <h2 className="flex-1 text-[13px] font-semibold">{t`Earlier messages, summarised`}</h2>
        <Button size="small" type="text" shape="square" aria-label={t`Close`} onClick={onClose}>
          <X aria-hidden size={14} />
        </Button>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-4 py-3 text-[13px]">
        {asked.loading && <p className="text-muted">{t`Loading the summary…`}</p>}
        {!asked.loading && detail === null && (
          <div role="alert" className="flex flex-col gap-2">
            <p className="font-medium">{t`The summary couldn’t be read`}</p>
            <p className="text-muted">{t`The conversation is intact. The full history stays in the session folder. ${error}`}</p>
            <Button size="small" type="outlined" className="self-start" onClick={asked.reload}>
              {t`Retry`}
            </Button>
          </div>
        )}
        {detail !== null && (
          <>
            <p className="text-[12px] text-faint">{[detail.at === null ? '' : dateTime(detail.at), detail.model].filter((s) => s !== '').join(' · ')}</p>
            <p className="font-medium">{t`What the orvanta agent now works from`}</p>
            {detail.summary === '' ? <p className="text-muted">{t`The summary is empty.`}</p> : <Markup text={detail.summary} />}
            <details>
              <summary className="cursor-pointer font-medium">{t`Messages it replaced · ${replaced}`}</summary>
              <ul className="mt-2 flex flex-col gap-2">
                {detail.originals.map((o, i) => (
                  <li key={i}>
                    <span className="font-medium">{speaker(o.role, o.toolName)}</span>
                    <p className="whitespace-pre-wrap text-muted">{o.text === '' ? '—' : o.text}</p>
                  </li>
                ))}
              </ul>
            </details>
            <p className="text-[12px] text-faint">{t`The summary replaces these in what the model sees. Nothing is deleted; the full history stays in the session folder.`}</p>
          </>
        )}
      </div>
      <div className="border-t border-border px-3 py-2">
        <Button size="small" type="outlined" onClick={onClose}>
          {t`Close`}
        </Button>
      </div>
    </div>
  );
}

// The pieces of the Visibility page: its notices, the summary tiles of a job, the intros, the
// run and ask buttons with the reason they are off, and the page's toast.
import { useLingui } from '@lingui/react/macro';
import type { ReactNode } from 'react';

import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { SurfaceCard } from '../components/ui/SurfaceCard';
import type { NoticeAction, NoticeActionId, NoticeContent } from './notices';

/** Actions of notices that stay off while the job can't start, and why. */
export interface BlockedActions {
  ids: readonly NoticeActionId[];
  reason: string | null;
}

export function NoticeList({ notices, onAction, blocked }: { notices: readonly NoticeContent[]; onAction: (action: NoticeAction) => void; blocked?: BlockedActions }) {
  if (notices.length === 0) return null;
  const off = (action: NoticeAction) => blocked !== undefined && blocked.reason !== null && blocked.ids.includes(action.id);
  return (
    <div className="mb-4 flex flex-col gap-3">
      {notices.map((notice) => (
        <Notice
          key={notice.key}
          data-notice={notice.key}
          tone={notice.tone}
          title={notice.title}
          action={
            notice.actions.length === 0 ? undefined : (
              <div className="flex flex-wrap gap-2">
                {notice.actions.map((action) => (
                  <Button key={action.id} type="outlined" size="small" disabled={off(action)} title={off(action) ? blocked!.reason! : undefined} onClick={() => onAction(action)}>
                    {action.label}
                  </Button>
                ))}
              </div>
            )
          }
        >
          {notice.body.map((line, i) => (
            <p key={i}>{line}</p>
          ))}
          {notice.actions.some(off) && <p className="mt-1 text-[13px]">{blocked!.reason}</p>}
        </Notice>
      ))}
    </div>
  );
}

export interface Tile {
  label: string;
  value: ReactNode;
  hint?: string | undefined;
}

export function SummaryTiles({ tiles, label }: { tiles: readonly Tile[]; label: string }) {
  return (
    <dl aria-label={label} className="mb-4 grid grid-cols-[repeat(auto-fit,minmax(170px,1fr))] gap-3">
      {tiles.map((tile) => (
        <SurfaceCard key={tile.label} className="px-4 py-3">
          <dt className="text-xs font-medium text-faint">{tile.label}</dt>
          <dd className="mt-1 font-medium">{tile.value}</dd>
          {tile.hint !== undefined && <dd className="mt-0.5 text-[13px] text-muted">{tile.hint}</dd>}
        </SurfaceCard>
      ))}
    </dl>
  );
}

/** A job's button that starts it now: off with its reason shown beside it while blocked. */
export function StartButton({ label, primary, blockedReason, busy, onClick }: { label: string; primary: boolean; blockedReason: string | null; busy: boolean; onClick: () => void }) {
  return (
    <div className="flex flex-col items-end gap-1">
      <Button type={primary ? 'default' : 'outlined'} disabled={blockedReason !== null} loading={busy} title={blockedReason ?? undefined} onClick={onClick}>
        {label}
      </Button>
      {blockedReason !== null && <p className="max-w-[320px] text-right text-[13px] text-muted">{blockedReason}</p>}
    </div>
  );
}

export function StatusBadge({ label, tone }: { label: string; tone: 'neutral' | 'ok' | 'warn' | 'info' | 'bad' }) {
  return (
    <Badge tone={tone} data-status-badge>
      {label}
    </Badge>
  );
}

export function VisibilityIntro({ name, site, onSetUp }: { name: string; site: string; onSetUp: () => void }) {
  const { t } = useLingui();
  const points = [t`Audited every week`, t`Asked like a buyer`, t`Nothing happens without you`];
  return (
    <SurfaceCard className="mb-6 px-6 py-6" data-intro="visibility">
      <h2 className="text-lg font-semibold">{t`See how easily people find ${name}`}</h2>
      <p className="mt-2 max-w-[640px] text-muted">
        {t`Each week an agent on this computer audits ${site} the way search engines and AI assistants read it, and asks AI assistants such as ChatGPT, Claude and Gemini the questions your buyers ask, to see whether they name ${name}.`}
      </p>
      <ul className="mt-4 flex flex-wrap gap-x-6 gap-y-2 text-sm font-medium">
        {points.map((point) => (
          <li key={point}>{point}</li>
        ))}
      </ul>
      <div className="mt-5 flex flex-wrap items-center gap-3">
        <Button onClick={onSetUp}>{t`Set up Visibility`}</Button>
        <span className="text-[13px] text-muted">{t`About three minutes. You can change everything later.`}</span>
      </div>
    </SurfaceCard>
  );
}

export function AnswersIntro({ product, onSetUp }: { product: string; onSetUp: () => void }) {
  const { t } = useLingui();
  return (
    <SurfaceCard className="px-6 py-5" data-intro="answers">
      <h3 className="font-semibold">{t`Find out if AI assistants name ${product}`}</h3>
      <div className="mt-4">
        <Button type="outlined" onClick={onSetUp}>
          {t`Set up AI answers`}
        </Button>
      </div>
    </SurfaceCard>
  );
}

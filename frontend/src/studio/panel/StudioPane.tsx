// The session's Studio in the panel: its state, "Open Studio" and "Close", the failure or
// refusal that stopped it, and the running Studio in a frame. The frame runs its scripts on its
// own origin only: no navigation of the page, no pop-ups, and no way to the bridge, which
// answers only the page's own origin.
import { useLingui } from '@lingui/react/macro';
import { Clapperboard } from 'lucide-react';

import { Button } from '../../components/ui/Button';
import { studioFrameUrl } from './studioState';
import type { StudioControl } from './useStudio';

export const STUDIO_FRAME_SANDBOX = 'allow-scripts allow-same-origin';

export function StudioPane({ studio }: { studio: StudioControl }) {
  const { t } = useLingui();
  const { status } = studio;
  const frame = studioFrameUrl(status);
  if (frame !== null) {
    return (
      <div data-studio-pane="" data-studio-state="running" className="flex h-full flex-col">
        <div className="flex h-9 shrink-0 items-center gap-2 border-b border-border bg-surface px-3 text-[13px]">
          <span className="min-w-0 flex-1 truncate text-muted">{t`HyperFrames Studio is running.`}</span>
          <Button type="outlined" size="small" data-studio-close="" disabled={studio.busy} onClick={studio.close}>
            {t`Close`}
          </Button>
        </div>
        <iframe
          data-studio-frame=""
          title={t`HyperFrames Studio`}
          src={frame}
          sandbox={STUDIO_FRAME_SANDBOX}
          referrerPolicy="no-referrer"
          className="block min-h-0 w-full flex-1 border-0 bg-white"
        />
      </div>
    );
  }
  const starting = status.state === 'starting';
  let line: string;
  if (starting) line = t`Studio is starting…`;
  else if (status.state === 'failed') line = status.error !== '' ? status.error : t`Studio couldn’t start.`;
  else if (status.state === 'exited') line = t`Studio stopped.`;
  else if (studio.known && !studio.installed)
    line = t`HyperFrames isn’t installed. Ask an agent in this session to set it up.`;
  else if (studio.known && !studio.project)
    line = t`No video project yet. Studio opens work/video once an agent has made one.`;
  else line = t`Open the session’s video project in HyperFrames Studio.`;
  return (
    <div
      data-studio-pane=""
      data-studio-state={status.state}
      className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center"
    >
      <Clapperboard aria-hidden className="size-6 text-faint" />
      <p data-studio-line="" className={status.state === 'failed' ? 'text-sm text-bad' : 'text-sm text-muted'}>
        {line}
      </p>
      {studio.refusal !== null && (
        <p data-studio-refusal="" role="alert" className="text-[13px] text-bad">
          {studio.refusal}
        </p>
      )}
      {starting ? (
        <Button type="outlined" size="small" data-studio-close="" disabled={studio.busy} onClick={studio.close}>
          {t`Close`}
        </Button>
      ) : (
        <Button size="small" data-studio-open="" loading={studio.busy} disabled={studio.busy} onClick={studio.open}>
          {t`Open Studio`}
        </Button>
      )}
    </div>
  );
}

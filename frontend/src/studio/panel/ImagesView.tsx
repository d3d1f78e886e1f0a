// An images view of the session panel: the job's images as they arrive, each item's state, the
// provider, model and shape, why the job failed, and the person's Retry and Cancel.
import { useLingui } from '@lingui/react/macro';
import { CircleAlert, ImageOff, LoaderCircle } from 'lucide-react';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { errorText } from '../../lib/errorText';
import { useAction } from '../../lib/useAction';
import { sessionsClient, type ImageJob, type ImageJobItem } from '../../sessions/client';
import type { PanelView } from './panelViews';

/** Retry is offered for an ended job that lacks an image, unless the provider declined or none is set up. */
export function canRetry(job: ImageJob): boolean {
  if (job.state === 'running') return false;
  if (job.failure !== null && (job.failure.kind === 'declined' || job.failure.kind === 'no_provider')) return false;
  return job.items.some((item) => item.file === null);
}

/** The job as the page reads it, or null when the view carries none of the expected shape. */
export function jobOf(view: PanelView): ImageJob | null {
  const job = view.job as unknown;
  if (typeof job !== 'object' || job === null) return null;
  const j = job as Partial<ImageJob>;
  if (typeof j.state !== 'string' || !Array.isArray(j.items)) return null;
  return {
    ...(j as ImageJob),
    providerName: typeof j.providerName === 'string' ? j.providerName : '',
    model: typeof j.model === 'string' ? j.model : '',
    shape: typeof j.shape === 'string' ? j.shape : '',
    failure: typeof j.failure === 'object' && j.failure !== null ? j.failure : null,
    items: j.items.filter((i): i is ImageJobItem => typeof i === 'object' && i !== null),
  };
}

export interface ImagesViewProps {
  view: PanelView;
  sessionId: string;
}

export function ImagesView({ view, sessionId }: ImagesViewProps) {
  const { t } = useLingui();
  const job = jobOf(view);
  const retry = useAction(() => sessionsClient.imageRetry(sessionId, view.id));
  const cancel = useAction(() => sessionsClient.imageCancel(sessionId, view.id));
  if (job === null) {
    return (
      <div data-view-unavailable="" className="flex h-full items-center justify-center p-6 text-sm text-muted">
        {t`These images have no job to show.`}
      </div>
    );
  }
  const running = job.state === 'running';
  const jobStates: Record<string, string> = {
    running: t`Generating…`,
    done: t`Done`,
    failed: t`Failed`,
    cancelled: t`Cancelled`,
    interrupted: t`Interrupted`,
  };
  const refusal = retry.error ?? cancel.error;
  const line = [job.providerName, job.model, job.shape].filter((part) => part !== '').join(' · ');
  return (
    <div data-images-view="" data-job-state={job.state} className="flex h-full flex-col overflow-auto p-4">
      <div className="mb-3 flex flex-wrap items-center gap-3">
        <div className="min-w-0 flex-1">
          <p className="truncate text-sm font-medium text-text">{view.title}</p>
          <p data-images-provider="" className="truncate text-xs text-muted">
            {line}
          </p>
        </div>
        <span data-images-state="" className="text-xs text-muted">
          {jobStates[job.state] ?? job.state}
        </span>
        {running && (
          <Button type="outlined" size="small" loading={cancel.busy} data-images-cancel="" onClick={() => void cancel.run()}>
            {t`Cancel`}
          </Button>
        )}
        {canRetry(job) && (
          <Button size="small" loading={retry.busy} data-images-retry="" onClick={() => void retry.run()}>
            {t`Retry`}
          </Button>
        )}
      </div>
      {job.failure !== null && job.state === 'failed' && (
        <Notice tone="bad" data-images-failure="">
          {job.failure.message}
        </Notice>
      )}
      {refusal !== null && (
        <Notice tone="bad" data-images-error="">
          {errorText(refusal)}
        </Notice>
      )}
      <ul className="mt-3 grid grid-cols-[repeat(auto-fill,minmax(10rem,1fr))] gap-3">
        {job.items.map((item, index) => (
          <ImageTile key={index} item={item} position={index + 1} title={view.title} />
        ))}
      </ul>
    </div>
  );
}

function ImageTile({ item, position, title }: { item: ImageJobItem; position: number; title: string }) {
  const { t } = useLingui();
  const url = typeof item.url === 'string' && item.url !== '' ? item.url : null;
  const itemStates: Record<string, string> = {
    waiting: t`Waiting`,
    working: t`Making this image…`,
    done: t`Done`,
    failed: t`Not made`,
    cancelled: t`Cancelled`,
    interrupted: t`Interrupted`,
  };
  return (
    <li
      data-images-item=""
      data-item-state={item.state}
      className="flex aspect-square flex-col items-center justify-center overflow-hidden rounded-md border border-border bg-surface"
    >
      {url !== null ? (
        <img src={url} alt={t`${title}, image ${position}`} className="h-full w-full object-contain" />
      ) : (
        <div className="flex flex-col items-center gap-1.5 p-2 text-center text-xs text-muted">
          {item.state === 'working' ? (
            <LoaderCircle aria-hidden className="size-5 animate-spin" />
          ) : item.state === 'failed' ? (
            <CircleAlert aria-hidden className="size-5 text-bad" />
          ) : (
            <ImageOff aria-hidden className="size-5 text-faint" />
          )}
          <span>{itemStates[item.state] ?? item.state}</span>
        </div>
      )}
    </li>
  );
}

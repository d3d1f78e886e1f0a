// Archiving, restoring or deleting a post, only after reading what depends on it now.
import { plural, t } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { useAction } from '../../lib/useAction';
import { useRequest } from '../../lib/useRequest';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { forgetContentLanes } from '../../state/uiState';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import type { ContentRecord } from '../../workspace/records';
import { contentSaveErrorText } from '../model/contentErrors';
import { readContentImpact, readContentRecord, type ContentImpact } from './contentParts';

export type ContentAction = 'archive' | 'restore' | 'delete';

function texts(action: ContentAction, title: string) {
  switch (action) {
    case 'delete':
      return {
        heading: t`Delete “${title}” permanently?`,
        explanation: t`This removes the content and its history. Media files in Assets are not deleted.`,
        button: t`Delete content`,
      };
    case 'archive':
      return {
        heading: t`Archive “${title}”?`,
        explanation: t`The content is hidden from your active list. Its history is kept.`,
        button: t`Archive`,
      };
    case 'restore':
      return {
        heading: t`Restore “${title}”?`,
        explanation: t`The content returns to your active list. Nothing is published.`,
        button: t`Restore`,
      };
  }
}

function waitingText(action: ContentAction, requests: number): string {
  if (action === 'delete')
    return plural(requests, {
      one: '# request from your agent to publish this content is waiting for review. Deleting closes it; nothing is sent.',
      other: '# requests from your agent to publish this content are waiting for review. Deleting closes them; nothing is sent.',
    });
  return plural(requests, {
    one: '# request from your agent to publish this content is waiting for review. Archiving closes it; nothing is sent.',
    other: '# requests from your agent to publish this content are waiting for review. Archiving closes them; nothing is sent.',
  });
}

/** Whether the action may be sent now. */
export function lifecycleReady(action: ContentAction, impact: ContentImpact | undefined, hasDraft: boolean, paused: boolean): boolean {
  if (impact === undefined || hasDraft || paused) return false;
  return action === 'restore' || impact.blockers.length === 0;
}

export interface ContentLifecycleProps {
  panelId: string;
  item: ContentRecord;
  action: ContentAction;
}

export function ContentLifecycle({ panelId, item, action }: ContentLifecycleProps) {
  const { t } = useLingui();
  const { request, paused, session, setNotice, invalidate: refreshProjects } = useProjectWorkspace();
  const content = useContentWorkspace();
  const { close, closeAll } = useProjectPanels();
  const checked = useRequest(paused ? null : item.id, async (signal) => {
    const read = readContentImpact(await request(`/content/${encodeURIComponent(item.id)}/impact`, { signal }));
    if (read === undefined) throw new Error('The impact answer had no content');
    return read;
  });
  const impact = checked.data;
  const title = impact?.title ?? readContentRecord(item)?.currentRevision.internalTitle ?? '';
  const { heading, explanation, button } = texts(action, title);

  const write = useAction(async (known: ContentImpact) => {
    const path = `/content/${encodeURIComponent(known.content.id)}`;
    const name = known.title;
    if (action === 'delete') {
      await request(path, { method: 'DELETE', body: JSON.stringify({ version: known.content.version, internalTitle: name }) });
      content.remove(known.content.id);
      forgetContentLanes(session.user.id, known.content.id);
    } else {
      const record = await request(`${path}/${action}`, { method: 'POST', body: JSON.stringify({ version: known.content.version }) });
      const read = readContentRecord(record);
      if (read !== undefined) content.remember(read);
      content.invalidate();
    }
    content.labelsChanged();
    refreshProjects();
    closeAll();
    setNotice(
      action === 'delete'
        ? t`Deleted “${name}”. Media files were not deleted.`
        : action === 'archive'
          ? t`Archived “${name}”. History is preserved.`
          : t`Restored “${name}”. Nothing was published or resumed.`,
    );
  });

  const ready = lifecycleReady(action, impact, content.draft !== null, paused) && !write.busy;
  const loadError = checked.error === null ? '' : contentSaveErrorText(checked.error);

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <h3 data-panel-focus tabIndex={-1} className="text-base font-semibold outline-none">
          {heading}
        </h3>
        <p className="text-sm text-muted">{explanation}</p>
        {checked.loading && (
          <p role="status" className="text-sm text-muted">
            {t`Checking current dependencies…`}
          </p>
        )}
        {!checked.loading && loadError !== '' && (
          <Notice
            tone="bad"
            action={
              <Button type="outlined" size="small" onClick={checked.reload}>
                {t`Reload impact`}
              </Button>
            }
          >
            {loadError}
          </Notice>
        )}
        {impact !== undefined && action !== 'restore' && impact.blockers.length > 0 && (
          <Notice tone="bad">
            <ul className="list-disc pl-4">
              {impact.blockers.map((b, i) => (
                <li key={`${b.code}-${i}`}>{b.message}</li>
              ))}
            </ul>
          </Notice>
        )}
        {impact !== undefined && action !== 'restore' && impact.publicationRequests > 0 && (
          <Notice tone="warn">{waitingText(action, impact.publicationRequests)}</Notice>
        )}
        {write.error !== null && (
          <Notice
            tone="bad"
            action={
              <Button type="outlined" size="small" onClick={checked.reload}>
                {t`Reload impact`}
              </Button>
            }
          >
            {contentSaveErrorText(write.error)}
          </Notice>
        )}
      </div>
      <SheetFooter>
        <Button danger={action === 'delete'} loading={write.busy} disabled={!ready} onClick={() => impact !== undefined && void write.run(impact)}>
          {button}
        </Button>
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

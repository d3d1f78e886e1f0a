// Archiving, restoring or deleting a project, only after showing what depends on it; deleting
// also asks for the exact saved name.
import { t } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useRef, useState } from 'react';

import { ApiError } from '../account/api';
import { isAbortError } from '../lib/abort';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { Input } from '../components/form/Input';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { latestProjectFromError, projectErrorText, type ProjectRecord } from '../workspace/projectErrors';
import { impactSentence, readImpact, type ProjectImpact } from './projectForm';

export type LifecycleAction = 'delete' | 'archive' | 'restore';

function isRecord(value: unknown): value is ProjectRecord {
  return typeof value === 'object' && value !== null && typeof (value as ProjectRecord).id === 'string' && typeof (value as ProjectRecord).version === 'number';
}

/** Why the action can't run now, or undefined when it can. */
export function lifecycleRefusal(
  action: LifecycleAction,
  impact: ProjectImpact | undefined,
  current: ProjectRecord | undefined,
  hasDraft: boolean,
  typed: string,
): { reason: 'loading' | 'draft' | 'blocked' | 'state' | 'name'; text?: string } | undefined {
  if (impact === undefined || current === undefined) return { reason: 'loading' };
  if (hasDraft) return { reason: 'draft', text: t`Save or explicitly discard your local draft before lifecycle actions.` };
  if (action !== 'restore' && impact.blockers.length > 0) return { reason: 'blocked' };
  if (action === 'delete' && impact.related.some((r) => r.count > 0)) return { reason: 'blocked' };
  if (action === 'archive' && current.archived) {
    return { reason: 'state', text: t`The latest project is already archived. Close this panel and inspect the latest project.` };
  }
  if (action === 'restore' && !current.archived) {
    return { reason: 'state', text: t`The latest project is already active. Close this panel and inspect the latest project.` };
  }
  if (action === 'delete' && typed !== current.name) return { reason: 'name' };
  return undefined;
}

/** The heading, explanation and button label of an action's confirmation. */
function lifecycleTexts(action: LifecycleAction, name: string) {
  const heading =
    action === 'archive'
      ? name !== ''
        ? t`Archive “${name}”?`
        : t`Archive this project?`
      : action === 'restore'
        ? name !== ''
          ? t`Restore “${name}”?`
          : t`Restore this project?`
        : name !== ''
          ? t`Delete “${name}” permanently?`
          : t`Delete this project permanently?`;
  const explanation =
    action === 'archive'
      ? t`The project becomes read-only and is hidden from your active list. Its content and history are kept.`
      : action === 'restore'
        ? t`The project returns to your active list. Nothing starts again on its own.`
        : t`This can’t be undone. Posts already published are not affected.`;
  const label = action === 'archive' ? t`Archive project` : action === 'restore' ? t`Restore project` : t`Delete project`;
  return { heading, explanation, label };
}

export function ProjectLifecycleConfirm({
  panelId,
  parentId,
  project,
  action,
}: {
  panelId: string;
  /** The sheet this one was opened from: a finished action leaves nothing of it open. */
  parentId?: string | undefined;
  project: ProjectRecord;
  action: LifecycleAction;
}) {
  const { t } = useLingui();
  const { request, remember, remove, invalidate, setNotice, draft, records } = useProjectWorkspace();
  const { close } = useProjectPanels();
  // A refused action (a newer version, a project gone) drops the impact it was checked against.
  const [dropped, setDropped] = useState<ProjectImpact | null>(null);
  const checked = useRequest(`${project.id}`, async (signal) => {
    const read = readImpact(await request<unknown>(`/projects/${encodeURIComponent(project.id)}/impact`, { signal }));
    if (!signal.aborted && read !== undefined && isRecord(read.project)) remember(read.project);
    return read;
  });
  const impact = checked.data === dropped ? undefined : checked.data;
  const loading = checked.loading;
  const loadError = checked.error === null ? '' : projectErrorText(checked.error);
  const [refused, setRefused] = useState('');
  const [typed, setTyped] = useState('');
  const nameRef = useRef<HTMLInputElement>(null);
  const current = impact !== undefined && isRecord(impact.project) ? impact.project : undefined;
  const known = current ?? records.get(project.id) ?? project;
  const name = known.name;

  const refusal = lifecycleRefusal(action, impact, current, draft !== null, typed);

  // A refused action tells of the saved version it met, and drops the impact it was checked against.
  const keepLatest = (e: unknown, target: ProjectRecord) => {
    const latest = latestProjectFromError(e);
    if (latest !== undefined) {
      remember(latest);
      if (latest.version > target.version) invalidate();
    }
    if (e instanceof ApiError && (e.status === 409 || e.status === 404)) setDropped(checked.data ?? null);
  };

  const write = useAction(async (target: ProjectRecord) => {
    const projectName = target.name;
    const path = `/projects/${encodeURIComponent(target.id)}`;
    try {
      if (action === 'delete') {
        await request(path, { method: 'DELETE', body: JSON.stringify({ version: target.version, name: typed }) });
        remove(target.id);
        setNotice(t`Deleted “${projectName}”. Posts already published are not affected.`);
      } else {
        const record = await request<ProjectRecord>(`${path}/${action}`, { method: 'POST', body: JSON.stringify({ version: target.version }) });
        if (isRecord(record)) remember(record);
        invalidate();
        setNotice(action === 'archive' ? t`Archived “${projectName}”.` : t`Restored “${projectName}”.`);
      }
    } catch (e) {
      if (!isAbortError(e)) keepLatest(e, target);
      throw e;
    }
    close(parentId ?? panelId);
  });
  const busy = write.busy;
  const error = refused !== '' ? refused : write.error === null ? '' : projectErrorText(write.error);

  const run = () => {
    if (busy) return;
    if (refusal !== undefined) {
      if (refusal.reason === 'draft') setRefused(t`Save or explicitly discard your unsaved draft first. Nothing changed.`);
      else if (refusal.reason === 'blocked') setRefused(t`Related records or work block this action. Nothing was deleted or cancelled.`);
      else if (refusal.reason === 'name') {
        setRefused(t`Type the exact saved project name to confirm permanent deletion.`);
        nameRef.current?.focus();
      }
      return;
    }
    if (current === undefined) return;
    setRefused('');
    void write.run(current);
  };

  const { heading, explanation, label } = lifecycleTexts(action, name);
  const disabled = refusal !== undefined || busy;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <h3 data-panel-focus tabIndex={-1} className="text-base font-semibold outline-none">
          {heading}
        </h3>
        <p className="text-sm text-muted">{explanation}</p>
        {loading && (
          <p role="status" className="text-sm text-muted">
            {t`Checking what depends on this project…`}
          </p>
        )}
        {!loading && loadError !== '' && (
          <Notice
            tone="bad"
            action={
              <Button type="outlined" size="small" onClick={checked.reload}>
                {t`Try again`}
              </Button>
            }
          >
            {loadError}
          </Notice>
        )}
        {!loading && impact === undefined && loadError === '' && (
          <Button type="outlined" size="small" className="self-start" onClick={checked.reload}>
            {t`Try again`}
          </Button>
        )}
        {impact !== undefined && <p className="text-sm">{impactSentence(impact)}</p>}
        {impact !== undefined && action !== 'restore' && impact.blockers.length > 0 && (
          <Notice tone="bad" title={t`Action blocked`}>
            <ul className="list-disc pl-4">
              {impact.blockers.map((b, i) => (
                <li key={`${b.code}-${i}`}>{b.message}</li>
              ))}
            </ul>
          </Notice>
        )}
        {refusal?.text !== undefined && <Notice tone="warn">{refusal.text}</Notice>}
        {action === 'delete' && (
          <Input
            ref={nameRef}
            id={`${panelId}-confirm-name`}
            label={t`Type the project name to confirm: ${name}`}
            maxLength={120}
            autoComplete="off"
            spellCheck={false}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
          />
        )}
        {error !== '' && <Notice tone="bad">{error}</Notice>}
      </div>
      <SheetFooter>
        <Button
          danger={action === 'delete'}
          loading={busy}
          aria-disabled={disabled || undefined}
          className={disabled ? 'opacity-45' : undefined}
          onClick={run}
        >
          {label}
        </Button>
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

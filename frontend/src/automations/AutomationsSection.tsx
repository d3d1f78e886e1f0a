// The Automations section of a project: its automations (active ones by next run, then paused
// ones by name) with Run now, pause, edit and delete, and the runs with their outcomes.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { Plus } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';

import { Input } from '../components/form/Input';
import { Select } from '../components/form/Select';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { PageHeader } from '../components/ui/PageHeader';
import { Tabs } from '../components/ui/Tabs';
import { errorText } from '../lib/errorText';
import { isDesktop } from '../lib/ipc';
import { useAction } from '../lib/useAction';
import { NARROW_WIDTH, useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { dateTime } from '../sessions/client';
import { useDetection } from '../sessions/detection';
import { openSessionHandlers } from '../workspace/openSession';
import type { ProjectRecord } from '../workspace/projectErrors';
import { AutomationEditor } from './AutomationEditor';
import { isActive, OUTCOMES, type Automation, type AutomationRun, type Outcome } from './model';
import { ORVANTA_KIND } from './run';
import { nextSlot, onceAt } from './schedule';
import { automationRunNow, automationStopRun } from './scheduler';
import { automationsStore, useAutomations, type UserAutomations } from './store';
import { outcomeLabel, outcomeTone, runStatusText, scheduleText } from './texts';

export const RUNS_PER_PAGE = 25;

export interface AutomationsSectionProps {
  project: ProjectRecord;
  userId: string;
  /** Asked by the shell: show the runs (of one automation when given). */
  request?: { view: 'runs'; automationId?: string; seq: number } | null;
}

type Tab = 'automations' | 'runs';

interface Message {
  text: string;
  tone: 'ok' | 'bad';
  sessionId?: string;
}

/** What the page says about the automations file itself: unreadable, partly unreadable, or not saved. */
function StoreNotices({ state, userId }: { state: UserAutomations; userId: string }) {
  const { t } = useLingui();
  return (
    <>
    {state.status === 'error' && (
      <Notice
        className="mb-4"
        tone="bad"
        role="alert"
        action={
          <Button type="outlined" size="small" onClick={() => void automationsStore.load(userId, true)}>
            {t`Retry`}
          </Button>
        }
      >
        {t`Automations couldn’t be read from this computer.`}
      </Notice>
    )}
    {state.unreadable > 0 && (
      <Notice className="mb-4" tone="warn">
        {plural(state.unreadable, {
          one: '# saved entry couldn’t be read. It stays in the file as it is.',
          other: '# saved entries couldn’t be read. They stay in the file as they are.',
        })}
      </Notice>
    )}
    {state.writeError !== null && (
      <Notice className="mb-4" tone="bad" role="alert">
        {state.writeError}
      </Notice>
    )}
    </>
  );
}

export function AutomationsSection({ project, userId, request }: AutomationsSectionProps) {
  const { t } = useLingui();
  const state = useAutomations(userId);
  const { openPanel, close } = useProjectPanels();
  const [tab, setTab] = useState<Tab>(request == null ? 'automations' : 'runs');
  const [runFilter, setRunFilter] = useState<string | undefined>(request?.automationId);
  const [message, setMessage] = useState<Message | null>(null);
  const desktop = isDesktop();

  useEffect(() => {
    void automationsStore.load(userId);
  }, [userId]);

  const [seenRequest, setSeenRequest] = useState(request?.seq);
  if (request != null && request.seq !== seenRequest) {
    setSeenRequest(request.seq);
    setTab('runs');
    setRunFilter(request.automationId);
  }

  const automations = useMemo(() => state.file.automations.filter((a) => a.projectId === project.id), [state.file, project.id]);
  const runs = useMemo(() => state.file.runs.filter((r) => r.projectId === project.id), [state.file, project.id]);
  const projectName = project.name;

  const openEditor = (automation?: Automation) => {
    openPanel(
      () => (automation === undefined ? t`New automation` : t`Edit automation`),
      (panelId) => <AutomationEditor userId={userId} project={project} {...(automation === undefined ? {} : { automation })} onDone={() => setMessage(null)} onClose={() => close(panelId)} />,
      undefined,
      undefined,
      automation === undefined ? 'automation-new' : `automation-edit-${automation.id}`,
    );
  };

  const openDelete = (automation: Automation) => {
    const count = state.file.runs.filter((r) => r.automationId === automation.id).length;
    openPanel(
      () => t`Delete this automation?`,
      (panelId) => <DeleteSheet userId={userId} automation={automation} runCount={count} onClose={() => close(panelId)} />,
      undefined,
      NARROW_WIDTH,
      `automation-delete-${automation.id}`,
    );
  };

  const openRun = (run: AutomationRun) => {
    openPanel(
      () => run.name,
      () => <RunDetail userId={userId} runId={run.id} />,
      undefined,
      NARROW_WIDTH,
      `automation-run-${run.id}`,
    );
  };

  const runNow = async (automation: Automation) => {
    setMessage(null);
    let run: AutomationRun;
    try {
      run = await automationRunNow(userId, automation.id);
    } catch (e) {
      setMessage({ text: errorText(e), tone: 'bad' });
      return;
    }
    const name = automation.name;
    if (run.outcome === 'failed' || run.outcome === 'stopped') {
      setMessage({ text: runStatusText(run) ?? outcomeLabel(run.outcome), tone: 'bad' });
      return;
    }
    setMessage({
      text: automation.sessionMode === 'reuse' ? t`Started “${name}” in its session` : t`Started “${name}” in a new session`,
      tone: 'ok',
      ...(run.sessionId === null ? {} : { sessionId: run.sessionId }),
    });
  };

  const act = async (action: () => Promise<unknown>) => {
    setMessage(null);
    try {
      await action();
    } catch (e) {
      setMessage({ text: errorText(e), tone: 'bad' });
    }
  };

  const newButton = (
    <Button icon={<Plus aria-hidden className="size-4" />} disabled={state.status !== 'ready'} onClick={() => openEditor()}>
      {t`New automation`}
    </Button>
  );

  return (
    <>
      <PageHeader
        headingId="section-heading"
        crumbs={[projectName, t`Automations`]}
        title={t`Automations`}
        description={t`Prompts that start an agent on a schedule, in a session of ${projectName}. They run on this computer while orvanta is open.`}
        actions={newButton}
      />
      {!desktop && (
        <Notice className="mb-4" tone="info">
          {t`Runs only in the desktop app.`}
        </Notice>
      )}
      <StoreNotices state={state} userId={userId} />
      {message !== null && (
        <Notice
          className="mb-4"
          tone={message.tone}
          role="status"
          action={
            message.sessionId === undefined ? undefined : (
              <Button type="outlined" size="small" onClick={() => openSessionHandlers.open(message.sessionId!)}>
                {t`Open session`}
              </Button>
            )
          }
        >
          {message.text}
        </Notice>
      )}
      <Tabs<Tab>
        aria-label={t`Automations and runs`}
        className="mb-4"
        value={tab}
        onChange={setTab}
        tabs={[
          { value: 'automations', label: t`Automations`, count: automations.length },
          { value: 'runs', label: t`Runs`, count: runs.length },
        ]}
      />
      {tab === 'automations' ? (
        <AutomationList
          automations={automations}
          loading={state.status === 'loading' || state.status === 'idle'}
          onRunNow={(a) => void runNow(a)}
          onPause={(a) => void act(() => automationsStore.pause(userId, a.id))}
          onResume={(a) => void act(() => automationsStore.resume(userId, a.id))}
          onEdit={openEditor}
          onDelete={openDelete}
          onRuns={(a) => {
            setRunFilter(a.id);
            setTab('runs');
          }}
        />
      ) : (
        <RunList runs={runs} automations={automations} filter={runFilter} onFilter={setRunFilter} onOpen={openRun} />
      )}
    </>
  );
}

/** The time, again every 30 seconds, so next runs move on while the list is shown. */
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

// ---- automations --------------------------------------------------------------------------------

interface AutomationListProps {
  automations: Automation[];
  loading: boolean;
  onRunNow: (a: Automation) => void;
  onPause: (a: Automation) => void;
  onResume: (a: Automation) => void;
  onEdit: (a: Automation) => void;
  onDelete: (a: Automation) => void;
  onRuns: (a: Automation) => void;
}

function AutomationList({ automations, loading, ...actions }: AutomationListProps) {
  const { t } = useLingui();
  const detection = useDetection();
  const now = useMinuteClock();
  const active = automations
    .filter((a) => !a.paused)
    .map((a) => ({ a, next: nextSlot(a.schedule, now) }))
    .sort((x, y) => (x.next ?? Infinity) - (y.next ?? Infinity));
  const paused = automations.filter((a) => a.paused).sort((x, y) => x.name.localeCompare(y.name));
  if (loading && automations.length === 0) return null;
  if (automations.length === 0) return <Notice>{t`No automations yet. Make one to run a prompt on a schedule.`}</Notice>;
  const missing = (a: Automation) =>
    isDesktop() && a.agent.kind !== ORVANTA_KIND && detection.result !== null && !detection.found.some((c) => c.id === a.agent.kind);

  const row = (a: Automation, next: number | null) => {
    const agent = a.agent.name;
    const passed = a.schedule.kind === 'once' && (onceAt(a.schedule) ?? 0) <= now;
    let hint: string | null = null;
    if (missing(a)) hint = t`${agent} isn’t on this computer. Edit it to pick another agent.`;
    else if (a.paused) hint = t`Runs once; it stays paused.`;
    return (
      <li key={a.id} className="flex flex-wrap items-center gap-3 rounded-md border border-border px-4 py-3" aria-label={a.name}>
        <div className="min-w-0 flex-1">
          <p className="font-medium">{a.name}</p>
          <p className="text-sm text-muted">
            {scheduleText(a.schedule)} · {agent}
            {next !== null && !a.paused && ` · ${t`Next run`} ${dateTime(next)}`}
          </p>
          {a.paused && passed && <p className="text-sm text-muted">{t`Its date has passed. Edit it to pick a new one.`}</p>}
        </div>
        <div className="flex flex-wrap gap-2">
          <Button size="small" type="outlined" title={hint ?? undefined} onClick={() => actions.onRunNow(a)}>
            {t`Run now`}
          </Button>
          {a.paused ? (
            <Button size="small" type="outlined" disabled={passed} onClick={() => actions.onResume(a)}>
              {t`Resume`}
            </Button>
          ) : (
            <Button size="small" type="outlined" onClick={() => actions.onPause(a)}>
              {t`Pause`}
            </Button>
          )}
          <Button size="small" type="text" onClick={() => actions.onRuns(a)}>
            {t`Runs`}
          </Button>
          <Button size="small" type="text" onClick={() => actions.onEdit(a)}>
            {t`Edit`}
          </Button>
          <Button size="small" type="text" danger onClick={() => actions.onDelete(a)}>
            {t`Delete`}
          </Button>
        </div>
        {hint !== null && <p className="w-full text-xs text-muted">{hint}</p>}
      </li>
    );
  };

  return (
    <div className="flex flex-col gap-6">
      {active.length > 0 && (
        <section aria-label={t`Active`}>
          <h2 className="mb-2 text-sm font-medium text-muted">{t`Active`}</h2>
          <ul className="flex flex-col gap-2">{active.map(({ a, next }) => row(a, next))}</ul>
        </section>
      )}
      {paused.length > 0 && (
        <section aria-label={t`Paused`}>
          <h2 className="mb-2 text-sm font-medium text-muted">{t`Paused`}</h2>
          <ul className="flex flex-col gap-2">{paused.map((a) => row(a, null))}</ul>
        </section>
      )}
    </div>
  );
}

// ---- runs ------------------------------------------------------------------------------------------

interface RunListProps {
  runs: AutomationRun[];
  automations: Automation[];
  filter: string | undefined;
  onFilter: (automationId: string | undefined) => void;
  onOpen: (run: AutomationRun) => void;
}

function RunList({ runs, automations, filter, onFilter, onOpen }: RunListProps) {
  const { t } = useLingui();
  const [outcome, setOutcome] = useState<Outcome | undefined>(undefined);
  const [search, setSearch] = useState('');
  const [page, setPage] = useState(0);
  const needle = search.trim().toLowerCase();
  const shown = runs.filter(
    (r) =>
      (filter === undefined || r.automationId === filter) &&
      (outcome === undefined || r.outcome === outcome) &&
      (needle === '' || [r.name, r.prompt, r.sessionName ?? ''].some((text) => text.toLowerCase().includes(needle))),
  );
  const pages = Math.max(1, Math.ceil(shown.length / RUNS_PER_PAGE));
  const at = Math.min(page, pages - 1);
  const rows = shown.slice(at * RUNS_PER_PAGE, (at + 1) * RUNS_PER_PAGE);

  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <Select
          variant="filter"
          filterLabel={t`Automation`}
          filterOn={filter !== undefined}
          allowClear
          aria-label={t`Automation`}
          value={filter}
          placeholder={t`All automations`}
          options={automations.map((a) => ({ value: a.id, label: a.name }))}
          onChange={(value) => {
            onFilter(value);
            setPage(0);
          }}
        />
        <Select
          variant="filter"
          filterLabel={t`Outcome`}
          filterOn={outcome !== undefined}
          allowClear
          aria-label={t`Outcome`}
          value={outcome}
          placeholder={t`All outcomes`}
          options={OUTCOMES.map((o) => ({ value: o, label: outcomeLabel(o) }))}
          onChange={(value) => {
            setOutcome(value as Outcome | undefined);
            setPage(0);
          }}
        />
        <Input
          aria-label={t`Search runs`}
          placeholder={t`Search runs`}
          value={search}
          containerClassName="max-w-64"
          onChange={(e) => {
            setSearch(e.target.value);
            setPage(0);
          }}
        />
      </div>
      {rows.length === 0 ? (
        <Notice>{t`No runs to show.`}</Notice>
      ) : (
        <ul className="flex flex-col gap-2" aria-label={t`Runs`}>
          {rows.map((run) => {
            const status = runStatusText(run);
            return (
              <li key={run.id}>
                <button
                  type="button"
                  className="flex w-full flex-wrap items-center gap-3 rounded-md border border-border px-4 py-3 text-left hover:border-border-strong"
                  onClick={() => onOpen(run)}
                >
                  <span className="min-w-0 flex-1">
                    <span className="block font-medium">{run.name}</span>
                    <span className="block text-sm text-muted">
                      {dateTime(run.scheduledFor ?? run.createdAt)}
                      {run.sessionName !== null && ` · ${run.sessionName}`}
                    </span>
                    {status !== null && <span className="block text-sm text-muted">{status}</span>}
                  </span>
                  <Badge tone={outcomeTone(run.outcome)}>{outcomeLabel(run.outcome)}</Badge>
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {pages > 1 && (
        <div className="flex items-center gap-2">
          <Button size="small" type="outlined" disabled={at === 0} onClick={() => setPage(at - 1)}>
            {t`Previous`}
          </Button>
          <span className="text-sm text-muted">{`${at + 1} / ${pages}`}</span>
          <Button size="small" type="outlined" disabled={at >= pages - 1} onClick={() => setPage(at + 1)}>
            {t`Next`}
          </Button>
        </div>
      )}
    </div>
  );
}

function RunDetail({ userId, runId }: { userId: string; runId: string }) {
  const { t } = useLingui();
  const state = useAutomations(userId);
  const stopping = useAction(() => automationStopRun(userId, runId));
  const error = stopping.error !== null ? errorText(stopping.error) : '';
  const run = state.file.runs.find((r) => r.id === runId);
  if (run === undefined) return <Notice className="m-5">{t`This run is no longer on this computer.`}</Notice>;
  const status = runStatusText(run);
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-3 px-5 py-4">
        <div className="flex items-center gap-2">
          <Badge tone={outcomeTone(run.outcome)}>{outcomeLabel(run.outcome)}</Badge>
          <span className="text-sm text-muted">{run.agent.name}</span>
        </div>
        {status !== null && <p className="text-sm">{status}</p>}
        {run.note !== null && <Notice tone="warn">{run.note}</Notice>}
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
          {run.scheduledFor !== null && (
            <>
              <dt className="text-muted">{t`Scheduled for`}</dt>
              <dd>{dateTime(run.scheduledFor)}</dd>
            </>
          )}
          {run.startedAt !== null && (
            <>
              <dt className="text-muted">{t`Started`}</dt>
              <dd>{dateTime(run.startedAt)}</dd>
            </>
          )}
          {run.endedAt !== null && (
            <>
              <dt className="text-muted">{t`Ended`}</dt>
              <dd>{dateTime(run.endedAt)}</dd>
            </>
          )}
          {run.sessionName !== null && (
            <>
              <dt className="text-muted">{t`Session`}</dt>
              <dd>{run.sessionName}</dd>
            </>
          )}
        </dl>
        <div>
          <p className="text-sm text-muted">{t`Prompt`}</p>
          <p className="whitespace-pre-wrap text-sm">{run.prompt}</p>
          <p className="mt-1 text-xs text-muted">{t`Editing the automation later doesn’t change this run.`}</p>
        </div>
        {error !== '' && (
          <Notice tone="bad" role="alert">
            {error}
          </Notice>
        )}
      </div>
      <SheetFooter>
        {isActive(run) && (
          <Button danger loading={stopping.busy} disabled={stopping.busy} onClick={() => void stopping.run()}>
            {t`Stop run`}
          </Button>
        )}
        {run.sessionId !== null && (
          <Button type="outlined" onClick={() => openSessionHandlers.open(run.sessionId!)}>
            {t`Open session`}
          </Button>
        )}
      </SheetFooter>
    </div>
  );
}

function DeleteSheet({ userId, automation, runCount, onClose }: { userId: string; automation: Automation; runCount: number; onClose: () => void }) {
  const { t } = useLingui();
  const remove = useAction(async () => {
    await automationsStore.remove(userId, automation.id);
    onClose();
  });
  // Once deleted, the panel closes as it is.
  const busy = remove.busy || remove.done;
  const error = remove.error === null ? '' : errorText(remove.error);
  const name = automation.name;
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-3 px-5 py-4">
        <p className="text-sm">
          {plural(runCount, {
            one: `“${name}” stops running and its # run record is deleted from this computer. This can’t be undone.`,
            other: `“${name}” stops running and its # run records are deleted from this computer. This can’t be undone.`,
          })}
        </p>
        {error !== '' && (
          <Notice tone="bad" role="alert">
            {error}
          </Notice>
        )}
      </div>
      <SheetFooter>
        <Button danger loading={busy} disabled={busy} onClick={() => void remove.run()}>
          {t`Delete automation`}
        </Button>
        <Button type="outlined" color="neutral" onClick={onClose}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

// The data views of the AI-answers section: the mention rate with its trend, the assistants of
// the latest check, the buyer questions with what each assistant answered, the answers that
// changed since the comparison check, and the names the answers named.
import { useLingui } from '@lingui/react/macro';
import { useCallback, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';

import { requestAccountTab } from '../../account/settings/accountTab';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { SurfaceCard } from '../../components/ui/SurfaceCard';
import { ExternalStore } from '../../lib/externalStore';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { useOpenAnswersSettings } from '../editor/AnswersSettingsSheet';
import type { ProjectRecord } from '../../workspace/projectErrors';
import { assistantRows, changedAnswers, checkRate, checkTime, namesNamed, rateChange, rateChartPoints, type AssistantRow, type ChangedAnswer } from './model';
import { assistantBadge, assistantName, credentialLabel, reasonLabel } from '../assistantNames';
import { QuestionSheet } from './QuestionSheet';
import { RateChart } from './RateChart';
import { RateSheet } from './RateSheet';
import { websiteHost } from '../website';
import type { SectionData } from './sectionData';
import { useAnswersData, type AnswersData, type AnswersProject } from './sources';
import { QuestionsTable } from './QuestionsTable';
import { countOf, dateText, rateChangeText } from './texts';

/** Reasons a person can fix in AI providers, and the button that says how. */
const FIXABLE: Record<string, 'sign_in' | 'fix'> = { signed_out: 'sign_in', key_rejected: 'fix', no_provider: 'fix', not_offered: 'fix' };

export interface AnswersSectionProps {
  project: ProjectRecord;
}

export function AnswersSection({ project }: AnswersSectionProps) {
  const data = useAnswersData(project);
  const onEditQuestions = useOpenAnswersSettings(project);
  return <AnswersView project={project} data={data} onEditQuestions={onEditQuestions} />;
}

export interface AnswersViewProps {
  project: AnswersProject;
  data: AnswersData;
  onEditQuestions?: () => void;
}

function Card({ title, action, children }: { title: ReactNode; action?: ReactNode; children: ReactNode }) {
  return (
    <SurfaceCard className="flex flex-col gap-3 p-4">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h3 className="text-sm font-semibold">{title}</h3>
        {action}
      </div>
      {children}
    </SurfaceCard>
  );
}

export function AnswersView({ project, data, onEditQuestions }: AnswersViewProps) {
  const { t } = useLingui();
  const { openPanel } = useProjectPanels();
  const section = useMemo<SectionData>(() => {
    const names = (data.latest?.answers?.names ?? []).filter((n) => typeof n === 'string' && n.trim() !== '');
    const host = data.latest?.answers?.site ?? '';
    return { data, product: project.name, host: typeof host === 'string' && host !== '' ? host : websiteHost(project.website), names: names.length > 0 ? names : [project.name] };
  }, [data, project.name, project.website]);
  // The sheets are drawn outside this component: they follow the data through a store of their own.
  const [box] = useState(() => new ExternalStore<SectionData>(section));
  useLayoutEffect(() => box.set(section), [box, section]);

  const openRate = useCallback(() => {
    openPanel(() => t`Mention rate`, () => <RateSheet box={box} />, undefined, undefined, `answers-rate-${project.id}`);
  }, [openPanel, box, project.id, t]);
  const openQuestion = useCallback(
    (questionId: string) => {
      openPanel(() => t`Buyer question`, () => <QuestionSheet box={box} questionId={questionId} />, undefined, undefined, `answers-question-${project.id}-${questionId}`);
    },
    [openPanel, box, project.id, t],
  );

  const hasCheck = data.latest !== null && data.items.length > 0;
  return (
    <div data-answers-section className="flex flex-col gap-4">
      {hasCheck && <RateTile data={data} onOpen={openRate} />}
      {(hasCheck || data.asking?.state === 'running') && <AssistantsCard data={data} />}
      <Card
        title={t`Buyer questions`}
        action={
          <Button type="outlined" color="neutral" size="small" disabled={onEditQuestions === undefined} onClick={onEditQuestions}>
            {t`Edit questions`}
          </Button>
        }
      >
        <QuestionsTable data={data} onOpen={openQuestion} />
      </Card>
      {hasCheck && <ChangedAnswersCard data={data} onOpen={openQuestion} />}
      {hasCheck && <NamesCard data={data} product={project.name} />}
    </div>
  );
}

function RateTile({ data, onOpen }: { data: AnswersData; onOpen: () => void }) {
  const { t } = useLingui();
  const counts = checkRate(data.items[0]);
  const change = useMemo(() => rateChange(data.items), [data.items]);
  const points = useMemo(() => rateChartPoints(data.items, data.runs), [data.items, data.runs]);
  const tone = change?.kind === 'real' ? (change.up ? 'ok' : 'bad') : 'neutral';
  return (
    <SurfaceCard className="p-0">
      <button type="button" data-rate-tile onClick={onOpen} className="flex w-full flex-col gap-2 rounded-xl p-4 text-left transition-colors hover:bg-sunk">
        <span className="text-sm font-semibold">{t`Mention rate`}</span>
        <span className="flex flex-wrap items-baseline gap-2">
          <span className="text-3xl font-semibold tabular-nums">{counts.rate === null ? '–' : `${counts.rate}%`}</span>
          {change !== null && (
            <Badge tone={tone} data-rate-change={change.kind}>
              {change.kind === 'real' ? (change.up ? '↑' : '↓') : change.kind === 'same' ? '≈' : '⋯'} {rateChangeText(change)}
            </Badge>
          )}
        </span>
        <RateChart points={points} label={t`Mention rate by check`} className="h-16 w-full" />
      </button>
    </SurfaceCard>
  );
}

function AssistantState({ row, running }: { row: AssistantRow; running: boolean }) {
  const { t } = useLingui();
  if (running && row.running !== null) {
    const { done, total } = row.running;
    return <span className="text-sm text-muted">{t`${done} of ${total} asked`}</span>;
  }
  if (row.state === 'asked') {
    const share = row.answered > 0 ? Math.round((100 * row.mentioned) / row.answered) : 0;
    return (
      <span className="flex min-w-[8rem] items-center gap-2">
        <span className="text-sm tabular-nums">{countOf(row.mentioned, row.answered)}</span>
        <span aria-hidden className="h-1.5 flex-1 overflow-hidden rounded-full bg-sunk">
          <span className="block h-full bg-accent" style={{ width: `${share}%` }} />
        </span>
      </span>
    );
  }
  if (row.state === 'limited') {
    const { asked, total } = row;
    return (
      <span className="flex flex-col text-sm">
        <span>{t`Not counted`}</span>
        <span className="text-xs text-muted">{t`Usage limit after ${asked} of ${total}`}</span>
      </span>
    );
  }
  return (
    <span className="flex flex-col text-sm">
      <span>{t`Not asked`}</span>
      <span className="text-xs text-muted">{reasonLabel(row.reason)}</span>
    </span>
  );
}

function AssistantsCard({ data }: { data: AnswersData }) {
  const { t } = useLingui();
  const running = data.asking?.state === 'running';
  const rows = useMemo(() => assistantRows(data.latest, data.asking), [data.latest, data.asking]);
  if (rows.length === 0) return null;
  return (
    <Card title={t`Assistants`}>
      <ul className="flex flex-col divide-y divide-border">
        {rows.map((row) => {
          const fix = row.state === 'asked' || row.state === 'running' ? undefined : FIXABLE[row.reason];
          return (
            <li key={row.id} data-assistant={row.id} className="flex flex-wrap items-center gap-3 py-2">
              <Badge>{assistantBadge(row.id)}</Badge>
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="font-medium">{assistantName(row.id)}</span>
                <span className="text-xs text-muted">
                  {row.web ? t`With web search` : t`From the model’s knowledge`}
                  {row.credential !== '' && ` · ${credentialLabel(row.credential)}`}
                </span>
              </span>
              <AssistantState row={row} running={running} />
              {fix !== undefined && (
                <Button type="outlined" color="neutral" size="small" onClick={() => requestAccountTab('providers')}>
                  {fix === 'sign_in' ? t`Sign in` : t`Fix`}
                </Button>
              )}
            </li>
          );
        })}
      </ul>
    </Card>
  );
}

function ChangedList({ title, entries, onOpen }: { title: string; entries: readonly ChangedAnswer[]; onOpen: (questionId: string) => void }) {
  if (entries.length === 0) return null;
  return (
    <div className="flex flex-col gap-1">
      <h4 className="text-xs font-semibold uppercase text-muted">{title}</h4>
      <ul className="flex flex-col gap-1">
        {entries.map((c) => (
          <li key={`${c.questionId}-${c.assistantId}`}>
            <button type="button" className="flex w-full items-center gap-2 text-left text-sm hover:underline" onClick={() => onOpen(c.questionId)}>
              <Badge>{assistantBadge(c.assistantId)}</Badge>
              <span className="min-w-0 flex-1 truncate">{c.text}</span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function ChangedAnswersCard({ data, onOpen }: { data: AnswersData; onOpen: (questionId: string) => void }) {
  const { t } = useLingui();
  const { nowNamed, noLonger } = useMemo(() => changedAnswers(data.latest, data.previous), [data.latest, data.previous]);
  if (nowNamed.length === 0 && noLonger.length === 0) return null;
  const since = dateText(checkTime(data.previous));
  return (
    <Card title={t`Answers that differ from ${since}`}>
      <ChangedList title={t`Now named`} entries={nowNamed} onOpen={onOpen} />
      <ChangedList title={t`No longer`} entries={noLonger} onOpen={onOpen} />
    </Card>
  );
}

function NamesCard({ data, product }: { data: AnswersData; product: string }) {
  const { t } = useLingui();
  const names = useMemo(() => namesNamed(data.latest, product), [data.latest, product]);
  const most = Math.max(1, ...names.map((n) => n.count));
  return (
    <Card title={t`Names in the answers`}>
      <ul className="flex flex-col gap-1.5">
        {names.map((n) => (
          <li key={`${n.self ? 'self' : 'name'}-${n.name}`} data-name={n.name} className="flex items-center gap-3 text-sm">
            <span className={n.self ? 'w-40 truncate font-semibold text-accent' : 'w-40 truncate'}>{n.name}</span>
            <span aria-hidden className="h-1.5 flex-1 overflow-hidden rounded-full bg-sunk">
              <span className={n.self ? 'block h-full bg-accent' : 'block h-full bg-faint'} style={{ width: `${Math.round((100 * n.count) / most)}%` }} />
            </span>
            <span className="w-10 text-right tabular-nums">{n.count}</span>
          </li>
        ))}
      </ul>
    </Card>
  );
}

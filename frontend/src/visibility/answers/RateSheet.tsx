// The mention rate in detail: what it counts, how it moved, where its line breaks and why, and
// each assistant's own line with what it answered before.
import { useLingui } from '@lingui/react/macro';
import { useMemo } from 'react';

import { Badge } from '../../components/ui/Badge';
import { useExternalStore, type ExternalStore } from '../../lib/externalStore';
import {
  assistantBefore,
  assistantChartPoints,
  askedAssistants,
  checkRate,
  checkTime,
  modelChanges,
  rateChange,
  rateChartPoints,
  type ChartPoint,
} from './model';
import { assistantBadge, assistantName, sortByAssistant } from '../assistantNames';
import { RateChart } from './RateChart';
import type { SectionData } from './sectionData';
import { beforeText, breakExplanation, modelChangeText, rateChangeText, rateExplanation } from './texts';

function BreakNotes({ points, product }: { points: readonly ChartPoint[]; product: string }) {
  const breaks = points.filter((p) => p.break !== null);
  if (breaks.length === 0) return null;
  return (
    <ul className="flex list-disc flex-col gap-1 pl-5 text-sm text-muted">
      {breaks.map((p, k) => (
        <li key={k}>{breakExplanation(p.break!, p.at, product)}</li>
      ))}
    </ul>
  );
}

export function RateSheet({ box }: { box: ExternalStore<SectionData> }) {
  const { t } = useLingui();
  const { data, product, host } = useExternalStore(box);
  const { items, latest, previous, runs } = data;
  const points = useMemo(() => rateChartPoints(items, runs), [items, runs]);
  const change = useMemo(() => rateChange(items), [items]);
  const counts = checkRate(items[0]);
  const models = useMemo(() => modelChanges(latest, previous), [latest, previous]);
  const assistants = useMemo(() => sortByAssistant([...askedAssistants(items[0])], (id) => id), [items]);
  return (
    <div className="flex flex-col gap-4 px-5 py-4">
      <div className="flex items-baseline gap-3">
        <span className="text-3xl font-semibold tabular-nums">{counts.rate === null ? '–' : `${counts.rate}%`}</span>
        <span className="text-sm text-muted">{rateChangeText(change)}</span>
      </div>
      <p className="text-sm">{rateExplanation(product, host, counts.mentioned, counts.answered)}</p>
      <RateChart points={points} label={t`Mention rate by check`} />
      <BreakNotes points={points} product={product} />
      {models.length > 0 && previous !== null && <p className="text-sm text-muted">{modelChangeText(checkTime(previous), models)}</p>}
      {assistants.map((id) => (
        <AssistantLine key={id} id={id} data={data} product={product} />
      ))}
    </div>
  );
}

function AssistantLine({ id, data, product }: { id: string; data: SectionData['data']; product: string }) {
  const { t } = useLingui();
  const points = useMemo(() => assistantChartPoints(data.items, id), [data.items, id]);
  const before = useMemo(() => assistantBefore(data.items, id), [data.items, id]);
  const now = points.at(-1);
  const name = assistantName(id);
  return (
    <section data-assistant={id} className="flex flex-col gap-2 border-t border-border pt-3">
      <div className="flex flex-wrap items-center gap-2">
        <Badge>{assistantBadge(id)}</Badge>
        <span className="font-medium">{name}</span>
        {now !== undefined && now.kind === 'rate' && <span className="text-sm tabular-nums">{`${now.rate ?? 0}%`}</span>}
        {before !== null && <span className="text-sm text-muted">{beforeText(before.mentioned, before.answered, before.at)}</span>}
      </div>
      <RateChart points={points} label={t`${name}: mention rate by check`} className="h-16 w-full" />
      <BreakNotes points={points} product={product} />
    </section>
  );
}

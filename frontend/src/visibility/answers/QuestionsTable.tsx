// The buyer questions: before the first check the saved list, afterwards grouped by how many
// assistants named the product, with each assistant's mark, the change since the comparison
// check and the next step the check's agent wrote.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { Fragment, useMemo } from 'react';

import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../components/table/TableElements';
import { Badge, type BadgeTone } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { checkTime, GROUP_ORDER, questionRows, type QuestionMark, type QuestionRow } from './model';
import { assistantBadge, assistantName } from '../assistantNames';
import type { AnswersData } from './sources';
import { beforeText, countOf, dayText, groupTitle, markLabel } from './texts';

const MARK_TONE: Record<QuestionMark, BadgeTone> = { yes: 'ok', no: 'bad', err: 'warn', new: 'neutral' };

function Marks({ row }: { row: QuestionRow }) {
  if (row.marks.length === 0) return null;
  return (
    <span className="mt-1 flex flex-wrap gap-1">
      {row.marks.map((m) => {
        const label = `${assistantName(m.assistantId)}: ${markLabel(m.mark)}`;
        return (
          <Badge key={m.assistantId} tone={MARK_TONE[m.mark]} title={label} aria-label={label} data-mark={m.mark}>
            {assistantBadge(m.assistantId)}
          </Badge>
        );
      })}
    </span>
  );
}

function MentionedBy({ row }: { row: QuestionRow }) {
  const { t } = useLingui();
  let value: string;
  if (row.group === 'waiting') value = t`Not asked yet`;
  else if (row.group === 'unanswered') value = t`No answers counted`;
  else value = countOf(row.mentionedBy, row.of);
  const before = row.before;
  return (
    <span className="flex flex-col">
      <span className="tabular-nums">{value}</span>
      {before !== null && (
        <span className="text-xs text-muted" data-before={before.real ? (before.up ? 'up' : 'down') : 'same'}>
          {before.real ? beforeText(before.mentioned, before.answered, before.at) : t`Within normal variation between checks`}
        </span>
      )}
    </span>
  );
}

function NextStep({ row }: { row: QuestionRow }) {
  const { t } = useLingui();
  if (row.group === 'all') return null;
  if (row.nextStep !== null && row.nextStep.short !== '') return row.nextStep.short;
  if (row.group === 'waiting') return t`Not asked yet`;
  if (row.group === 'unanswered') return t`Asked again at the next check`;
  return t`No next step`;
}

function QuestionRows({ rows, grouped, onOpen }: { rows: readonly QuestionRow[]; grouped: boolean; onOpen: (id: string) => void }) {
  const { t } = useLingui();
  return (
    <Table>
      <TableHeader>
        <TableRow>
          <TableHead>{t`Question`}</TableHead>
          {grouped && <TableHead>{t`Mentioned by`}</TableHead>}
          {grouped && <TableHead>{t`Next step`}</TableHead>}
          <TableHead>
            <span className="sr-only">{t({ message: 'Open', context: 'open a buyer question' })}</span>
          </TableHead>
        </TableRow>
      </TableHeader>
      <TableBody>
        {(grouped ? GROUP_ORDER : [null]).map((group) => {
          const shown = group === null ? rows : rows.filter((r) => r.group === group);
          if (shown.length === 0) return null;
          return (
            <Fragment key={group ?? 'all'}>
              {group !== null && (
                <TableRow data-group={group}>
                  <TableCell colSpan={4} className="bg-sunk text-xs font-semibold text-muted">
                    {groupTitle(group)}
                  </TableCell>
                </TableRow>
              )}
              {shown.map((row) => (
                <TableRow key={row.id} data-question={row.id}>
                  <TableCell className="whitespace-normal">
                    <span className="break-words">{row.text}</span>
                    {grouped && <Marks row={row} />}
                  </TableCell>
                  {grouped && (
                    <TableCell>
                      <MentionedBy row={row} />
                    </TableCell>
                  )}
                  {grouped && (
                    <TableCell className="whitespace-normal text-sm">
                      <NextStep row={row} />
                    </TableCell>
                  )}
                  <TableCell className="text-right">
                    <Button type="text" size="small" onClick={() => onOpen(row.id)}>
                      {t({ message: 'Open', context: 'open a buyer question' })}
                    </Button>
                  </TableCell>
                </TableRow>
              ))}
            </Fragment>
          );
        })}
      </TableBody>
    </Table>
  );
}

export function QuestionsTable({ data, onOpen }: { data: AnswersData; onOpen: (questionId: string) => void }) {
  const { t } = useLingui();
  const { latest, previous, settings, chosen, status } = data;
  const rows = useMemo(() => questionRows({ latest, previous, questions: settings?.questions, chosen }), [latest, previous, settings, chosen]);
  if (latest === null && settings === null) {
    if (status === 'error') return <p className="text-sm text-muted">{t`Answers couldn’t be loaded. Your questions and history are safe in your account.`}</p>;
    if (status === 'loading') return <p className="text-sm text-muted">{t`Loading answers…`}</p>;
  }
  if (rows.length === 0) return <p className="text-sm text-muted">{t`No buyer questions yet. Add them in Answers settings.`}</p>;
  if (latest === null) {
    const count = rows.length;
    return (
      <>
        <p className="text-sm text-muted">{plural(count, { one: '# question waits for the first check', other: '# questions wait for the first check' })}</p>
        <QuestionRows rows={rows} grouped={false} onOpen={onOpen} />
      </>
    );
  }
  const asked = rows.filter((r) => r.asked).length;
  const waiting = rows.filter((r) => !r.asked).length;
  const day = dayText(checkTime(latest));
  const line =
    waiting === 0
      ? t`${asked} asked ${day} · not mentioned first`
      : `${t`${asked} asked ${day}`} · ${plural(waiting, { one: '# waits for the next check', other: '# wait for the next check' })}`;
  return (
    <>
      <p className="text-sm text-muted">{line}</p>
      <QuestionRows rows={rows} grouped onOpen={onOpen} />
    </>
  );
}

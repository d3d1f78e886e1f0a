// One buyer question: who named the product and where, the sources each assistant gave, the
// other products it named, and each answer on demand with the names marked.
import { useLingui } from '@lingui/react/macro';
import { ExternalLink } from 'lucide-react';
import { useMemo, useState } from 'react';

import { nextSlot } from '../../automations/schedule';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { dateTimeShort } from '../../i18n/time';
import { useExternalStore, type ExternalStore } from '../../lib/externalStore';
import { openUrl } from '../../lib/opener';
import { AnswerText } from './AnswerText';
import { cellIndex, checkTime, lostMentions, positionBadge, questionRows, type CheckCell, type QuestionRow } from './model';
import { assistantBadge, assistantName } from '../assistantNames';
import type { SectionData } from './sectionData';
import { beforeText, countOf, dateText, missingAnswerText, positionText } from './texts';

/** The address when it is a web address (http or https), else null: nothing else is opened. */
export function webAddress(url: string): URL | null {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed : null;
  } catch {
    return null;
  }
}

/** An address as read, without its scheme. */
export function addressText(url: string): string {
  const parsed = webAddress(url);
  if (parsed === null) return url;
  return `${parsed.host}${parsed.pathname === '/' ? '' : parsed.pathname}${parsed.search}`;
}

function Sources({ cell }: { cell: CheckCell }) {
  const { t } = useLingui();
  const sources = (cell.sources ?? []).filter((s) => typeof s?.url === 'string' && s.url !== '');
  if (sources.length === 0) return <p className="text-xs text-muted">{t`No sources`}</p>;
  return (
    <ol className="flex flex-col gap-1 text-xs">
      {sources.map((s, k) => {
        const url = s.url!;
        const web = webAddress(url) !== null;
        return (
          <li key={k} className="flex min-w-0 items-center gap-2">
            <span className="text-info">[{k + 1}]</span>
            {s.own === true && <Badge tone="ok">{t`Your site`}</Badge>}
            {web ? (
              <button type="button" className="min-w-0 truncate text-left text-accent underline" onClick={() => void openUrl(url).catch(() => undefined)}>
                {addressText(url)}
                <ExternalLink aria-hidden className="ml-1 inline size-3" />
              </button>
            ) : (
              <span className="min-w-0 truncate text-muted">{url}</span>
            )}
          </li>
        );
      })}
    </ol>
  );
}

interface AnswerBlockProps {
  assistantId: string;
  cell: CheckCell | undefined;
  data: SectionData;
  lostAt: number | null;
}

function AnswerBlock({ assistantId, cell, data, lostAt }: AnswerBlockProps) {
  const { t } = useLingui();
  const [open, setOpen] = useState(false);
  const name = assistantName(assistantId);
  const badge = positionBadge(cell);
  const product = data.product;
  const others = useMemo(() => (cell?.others ?? []).filter((o) => typeof o === 'string' && o !== ''), [cell]);
  const answer = typeof cell?.answer === 'string' ? cell.answer : '';
  const terms = useMemo(() => ({ names: data.names, host: data.host, others }), [data.names, data.host, others]);
  const clipped = cell?.clipped === true && typeof cell.answerChars === 'number' ? { kept: Array.from(answer).length, total: cell.answerChars } : null;
  const lost = lostAt === null ? '' : dateText(lostAt);
  return (
    <section data-assistant={assistantId} className="flex flex-col gap-2 border-t border-border pt-3">
      <div className="flex flex-wrap items-center gap-2">
        <Badge>{assistantBadge(assistantId)}</Badge>
        <span className="font-medium">{name}</span>
        <Badge tone={badge.kind === 'first' || badge.kind === 'list' || badge.kind === 'end' || badge.kind === 'link' ? 'ok' : 'neutral'}>{positionText(badge)}</Badge>
      </div>
      {lostAt !== null && <p className="text-sm text-warn">{t`Named ${product} on ${lost}; not in this check.`}</p>}
      {cell?.state === 'error' &&
        missingAnswerText(cell.error?.kind, assistantId, product).map((line) => (
          <p key={line} className="text-sm text-muted">
            {line}
          </p>
        ))}
      {cell?.state === 'answered' && (
        <>
          <Sources cell={cell} />
          {others.length > 0 && (
            <p className="text-xs text-muted">
              {t`others named`}: {others.join(', ')}
            </p>
          )}
          {answer !== '' && (
            <Button type="text" size="small" className="self-start" aria-expanded={open} onClick={() => setOpen((was) => !was)}>
              {open ? t`Hide answer` : t`Show answer`}
            </Button>
          )}
          {open && <AnswerText answer={answer} terms={terms} clipped={clipped} />}
        </>
      )}
    </section>
  );
}

function Summary({ row }: { row: QuestionRow }) {
  const { t } = useLingui();
  const firsts = row.firstIn.map(assistantName).join(', ');
  return (
    <div className="flex flex-col gap-1 text-sm">
      <p>
        <span className="text-muted">{t`Mentioned by`} </span>
        <span className="font-medium">{row.of > 0 ? countOf(row.mentionedBy, row.of) : row.marks.some((m) => m.mark === 'err') ? t`No answers counted` : t`Not asked yet`}</span>
      </p>
      {row.before !== null && (
        <p className="text-muted">{row.before.real ? beforeText(row.before.mentioned, row.before.answered, row.before.at) : t`Within normal variation between checks`}</p>
      )}
      {firsts !== '' && <p className="text-muted">{t`First in ${firsts}`}</p>}
      {row.nextStep !== null && row.nextStep.full !== '' && <p className="whitespace-pre-wrap">{row.nextStep.full}</p>}
    </div>
  );
}

export interface QuestionSheetProps {
  box: ExternalStore<SectionData>;
  questionId: string;
}

export function QuestionSheet({ box, questionId }: QuestionSheetProps) {
  const { t } = useLingui();
  const data = useExternalStore(box);
  const { latest, previous, settings, chosen, schedule } = data.data;
  const [now] = useState(() => Date.now());
  const rows = useMemo(() => questionRows({ latest, previous, questions: settings?.questions, chosen }), [latest, previous, settings, chosen]);
  const row = rows.find((r) => r.id === questionId);
  const cells = useMemo(() => cellIndex(latest), [latest]);
  const lost = useMemo(() => new Set(lostMentions(latest, previous, questionId)), [latest, previous, questionId]);
  if (row === undefined) return <p className="px-5 py-4 text-sm text-muted">{t`This question isn’t in your list anymore`}</p>;
  const removed = settings !== null && Array.isArray(settings.questions) && !settings.questions.some((q) => q.id === questionId);
  const next = schedule === null ? null : nextSlot(schedule, now);
  const when = next === null ? '' : dateTimeShort(next);
  return (
    <div className="flex flex-col gap-4 px-5 py-4">
      <h3 className="text-base font-semibold break-words">{row.text}</h3>
      {removed && (
        <Notice title={t`This question isn’t in your list anymore`}>{t`It was removed or reworded since. Its earlier answers stay in the checks they were asked in.`}</Notice>
      )}
      {!row.asked ? (
        <p className="text-sm text-muted">{next === null ? t`It is asked for the first time at the next check.` : t`It is asked for the first time at the check on ${when}.`}</p>
      ) : (
        <>
          <Summary row={row} />
          {row.marks.map((m) => (
            <AnswerBlock
              key={m.assistantId}
              assistantId={m.assistantId}
              cell={cells.get(`${questionId}\u0000${m.assistantId}`)}
              data={data}
              lostAt={lost.has(m.assistantId) ? checkTime(previous) : null}
            />
          ))}
        </>
      )}
    </div>
  );
}

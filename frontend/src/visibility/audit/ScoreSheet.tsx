// One score's checks: what fails, highest points first, and what passes.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useMemo, useState } from 'react';

import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import type { ProjectRecord } from '../../workspace/projectErrors';
import { useAuditData } from './data';
import { checkTitle, SCORE_MEANING, scoreAbout } from './labels';
import { hostOf, scoreOf, scoreSheet, type ScoreKind, type SheetCheck } from './model';

const PASSED_SHOWN = 4;

function CheckLine({ item, onOpen }: { item: SheetCheck; onOpen?: (() => void) | undefined }) {
  const { t, i18n } = useLingui();
  const title = checkTitle(i18n, item.check.id, item.finding, item.check.detail);
  const points = item.check.points;
  const body = (
    <>
      <span className="min-w-0 flex-1 break-words">{title}</span>
      {item.newlyPassing && <Badge tone="ok">{t`Newly passing`}</Badge>}
      <span className="shrink-0 text-xs text-faint tabular-nums">{t`${points} points`}</span>
    </>
  );
  return (
    <li>
      {onOpen === undefined ? (
        <div className="flex items-center gap-2 py-1.5 text-sm text-text">{body}</div>
      ) : (
        <button type="button" onClick={onOpen} className="flex w-full items-center gap-2 rounded-md py-1.5 text-left text-sm text-text hover:bg-hover">
          {body}
        </button>
      )}
    </li>
  );
}

export function ScoreSheet({ project, kind, onOpenFinding }: { project: ProjectRecord; kind: ScoreKind; onOpenFinding: (key: string) => void }) {
  const { t, i18n } = useLingui();
  const { latest, previous } = useAuditData(project.id);
  const [allPassed, setAllPassed] = useState(false);
  const sheet = useMemo(() => (latest === undefined ? undefined : scoreSheet(latest, previous, kind)), [latest, previous, kind]);
  if (latest === undefined || sheet === undefined) return <div className="px-5 py-4 text-sm text-muted">–</div>;
  const host = hostOf(latest.siteUrl) ?? '–';
  const value = scoreOf(latest, kind) ?? '–';
  const { lost, gained, total } = sheet;
  const passed = allPassed ? sheet.passed : sheet.passed.slice(0, PASSED_SHOWN);
  const more = sheet.passed.length - PASSED_SHOWN;
  const version = sheet.version ?? '–';
  const count = sheet.failed.length + sheet.passed.length;
  return (
    <div className="flex flex-col gap-4 px-5 py-4">
      <div className="flex flex-col gap-1">
        <p className="text-3xl font-semibold tabular-nums text-text">{value}</p>
        <p className="text-sm text-muted">{scoreAbout(kind, host)}</p>
        <p className="text-sm text-muted">{i18n._(SCORE_MEANING)}</p>
      </div>
      {sheet.failed.length > 0 && (
        <section aria-label={t`Failed`}>
          <h3 className="flex justify-between text-sm font-semibold text-text">
            <span>{t`Failed · ${sheet.failed.length}`}</span>
            <span className="font-normal text-muted tabular-nums">{t`−${lost} of ${total} points`}</span>
          </h3>
          <ul>
            {sheet.failed.map((item) => {
              const key = item.finding?.key;
              return <CheckLine key={item.check.id} item={item} onOpen={key === undefined ? undefined : () => onOpenFinding(key)} />;
            })}
          </ul>
        </section>
      )}
      {sheet.passed.length > 0 && (
        <section aria-label={t`Passed`}>
          <h3 className="flex justify-between text-sm font-semibold text-text">
            <span>{t`Passed · ${sheet.passed.length}`}</span>
            <span className="font-normal text-muted tabular-nums">{t`${gained} of ${total} points`}</span>
          </h3>
          <ul>
            {passed.map((item) => (
              <CheckLine key={item.check.id} item={item} />
            ))}
          </ul>
          {more > 0 && (
            <Button type="text" size="small" onClick={() => setAllPassed((was) => !was)}>
              {allPassed ? t`Show fewer` : t`Show ${sheet.passed.length - PASSED_SHOWN} more`}
            </Button>
          )}
        </section>
      )}
      <p className="text-xs text-faint">
        {plural(count, {
          one: `Checklist v${version} · # check, ${total} points in all. A failed check opens its finding.`,
          other: `Checklist v${version} · # checks, ${total} points in all. A failed check opens its finding.`,
        })}
      </p>
    </div>
  );
}

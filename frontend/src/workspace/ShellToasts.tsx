// The shell's toasts: the workspace notice and the runs skipped while orvanta was closed.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useEffect } from 'react';

import { Button } from '../components/ui/Button';
import { Toast } from '../components/ui/Toast';

const NOTICE_MS = 8000;
const SKIPPED_MS = 12000;
const ACTION = 'text-bg hover:bg-transparent hover:text-bg hover:underline';

/** Clears itself 8 seconds after it was last set, the same text set again included. */
export function NoticeToast({ notice, seq, onClear }: { notice: string; seq: number; onClear: (text: '') => void }) {
  const { t } = useLingui();
  useEffect(() => {
    if (notice === '') return;
    const timer = setTimeout(() => onClear(''), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice, seq, onClear]);
  if (notice === '') return null;
  return (
    <Toast>
      <span className="min-w-0 flex-1">{notice}</span>
      <Button type="text" size="small" className={ACTION} onClick={() => onClear('')}>
        {t`Dismiss`}
      </Button>
    </Toast>
  );
}

/** Shown while the count is above zero; clears itself 12 seconds after the count was last reported. */
export function SkippedRunsToast({
  report,
  onView,
  onClear,
}: {
  /** The skipped runs, and the number of the scheduler's report (a repeated count counts again). */
  report: { count: number; seq: number };
  onView: () => void;
  onClear: () => void;
}) {
  const { t } = useLingui();
  const { count, seq } = report;
  const shown = count > 0;
  useEffect(() => {
    if (!shown) return;
    const timer = setTimeout(onClear, SKIPPED_MS);
    return () => clearTimeout(timer);
  }, [shown, count, seq, onClear]);
  if (!shown) return null;
  return (
    <Toast>
      <span className="min-w-0 flex-1">
        {plural(report.count, {
          one: '# run was skipped while orvanta was closed',
          other: '# runs were skipped while orvanta was closed',
        })}
      </span>
      <Button type="text" size="small" className={ACTION} onClick={onView}>
        {t`View runs`}
      </Button>
      <Button type="text" size="small" className={ACTION} onClick={onClear}>
        {t`Dismiss`}
      </Button>
    </Toast>
  );
}

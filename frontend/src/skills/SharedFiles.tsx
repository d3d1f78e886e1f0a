// The project's shared folder in the main sheet: what is in it, largest first.
import { useLingui } from '@lingui/react/macro';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import type { SharedSummary } from './api';
import { Section } from './SheetParts';
import { numberText, sizeText } from './texts';

export const SHARED_ROWS = 5;

function useCountText() {
  const { t } = useLingui();
  return (files: number, bytes: number) => {
    const size = sizeText(bytes);
    return files === 1 ? t`1 file · ${size}` : t`${numberText(files)} files · ${size}`;
  };
}

export interface SharedFilesProps {
  shared: SharedSummary | null;
  loading: boolean;
  projectName: string;
  onOpen: () => void;
  onRetry: () => void;
}

export function SharedFiles({ shared, loading, projectName, onOpen, onRetry }: SharedFilesProps) {
  const { t } = useLingui();
  const countText = useCountText();
  const partial = shared !== null && (shared.unreadable || shared.truncated);
  const empty = shared !== null && shared.files === 0 && !partial;
  let aside = '';
  if (loading) aside = t`Counting…`;
  else if (shared !== null && !empty) {
    const size = sizeText(shared.bytes);
    aside = partial ? t`At least ${numberText(shared.files)} files · ${size}` : countText(shared.files, shared.bytes);
  }
  const shown = shared?.top.slice(0, SHARED_ROWS) ?? [];
  const more = shared?.top.slice(SHARED_ROWS) ?? [];
  const leftOut = shared?.leftOut ?? 0;
  return (
    <Section
      title={t`Shared files`}
      aside={aside === '' ? undefined : aside}
      action={
        <Button type="text" size="small" disabled={loading} onClick={onOpen}>
          {t`Open folder`}
        </Button>
      }
    >
      {partial && (
        <Notice
          tone="warn"
          title={t`Part of the folder couldn’t be read`}
          action={
            <Button type="outlined" size="small" onClick={onRetry}>
              {t`Retry`}
            </Button>
          }
        >
          {t`The size leaves it out, and Export can’t include the shared files until it can be read.`}
        </Notice>
      )}
      <ul className="divide-y divide-border rounded-lg border border-border text-[12.5px]">
        {empty && (
          <li className="px-3 py-2.5">
            <p className="font-medium">{t`Nothing here yet`}</p>
            <p className="text-muted">{t`A series an agent makes is kept here, so the next session of ${projectName} continues it. Open folder creates it.`}</p>
          </li>
        )}
        {shown.map((row) => (
          <li key={row.name} className="flex gap-2 px-3 py-2">
            <span className="min-w-0 flex-1 truncate font-mono">{row.folder ? `${row.name}/` : row.name}</span>
            <span className="text-faint">{row.folder ? countText(row.files, row.bytes) : sizeText(row.bytes)}</span>
          </li>
        ))}
        {more.length > 0 && (
          <li className="flex gap-2 px-3 py-2">
            <span className="flex-1">{t`${numberText(more.length)} more`}</span>
            <span className="text-faint">
              {countText(
                more.reduce((n, r) => n + r.files, 0),
                more.reduce((n, r) => n + r.bytes, 0),
              )}
            </span>
          </li>
        )}
        <li className="px-3 py-2 text-faint">{t`Only on this computer, not backed up · Export… can include them`}</li>
      </ul>
      {leftOut !== 0 && (
        <p className="text-[12px] text-muted">
          {leftOut === 1 ? t`1 link or special file isn’t counted, and Export leaves it out.` : t`${numberText(leftOut)} links or special files aren’t counted, and Export leaves them out.`}
        </p>
      )}
      {shared !== null && !empty && <p className="text-[12px] text-muted">{t`Every session of ${projectName} reads and writes these; discarding a session keeps them.`}</p>}
    </Section>
  );
}

// The side sheets of the session list: renaming a session and discarding one.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useState, type FormEvent } from 'react';

import { Input } from '../components/form/Input';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { SheetFooter } from '../panels/PanelFooters';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { byteSize, errorText, sessionsClient, type SessionDetails } from '../sessions/client';

/** The longest session name. */
export const NAME_MAX = 120;

export interface SessionSheetProps {
  session: { id: string; name: string };
  userId: string;
  /** The change went through: the list reads again. */
  onDone: () => void;
  onClose: () => void;
}

export function RenameSessionSheet({ session, userId, onDone, onClose }: SessionSheetProps) {
  const { t } = useLingui();
  const [name, setName] = useState(session.name);
  const trimmed = name.trim();
  const changed = trimmed !== '' && trimmed !== session.name;
  const rename = useAction(() => sessionsClient.rename(session.id, userId, trimmed));
  const busy = rename.busy;
  const error = rename.error !== null ? errorText(rename.error) : '';

  const save = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!changed || busy) return;
    if (!(await rename.run())) return;
    onDone();
    onClose();
  };

  return (
    <form className="flex min-h-full flex-col" onSubmit={(e) => void save(e)}>
      <div className="flex flex-col gap-4 px-5 py-4">
        <Input
          label={t`Name`}
          value={name}
          maxLength={NAME_MAX}
          data-panel-focus
          autoComplete="off"
          onChange={(e) => setName(e.target.value)}
        />
        {error !== '' && (
          <Notice tone="bad" role="alert">
            {error}
          </Notice>
        )}
      </div>
      <SheetFooter>
        <Button htmlType="submit" disabled={!changed || busy} loading={busy}>
          {t`Save`}
        </Button>
        <Button type="outlined" color="neutral" onClick={onClose}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </form>
  );
}

export interface DiscardSessionSheetProps extends SessionSheetProps {
  projectName: string;
}

export function DiscardSessionSheet({ session, userId, projectName, onDone, onClose }: DiscardSessionSheetProps) {
  const { t } = useLingui();
  const request = useRequest<SessionDetails>(`${session.id}\u0000${userId}`, () => sessionsClient.details(session.id, userId));
  const details = request.data ?? null;
  const loadError = request.error !== null ? errorText(request.error) : '';
  const removal = useAction(() => sessionsClient.discard(session.id, userId));
  const busy = removal.busy;
  const error = removal.error !== null ? errorText(removal.error) : '';

  const discard = async () => {
    if (details === null || busy) return;
    if (!(await removal.run())) return;
    onDone();
    onClose();
  };

  const sessionName = session.name;
  let lead = t`“${sessionName}” and its folder are deleted from this computer. This can’t be undone.`;
  const running = details?.running ?? 0;
  if (running > 0) lead += plural(running, { one: ' Stops # running agent first.', other: ' Stops # running agents first.' });

  const rows =
    details === null
      ? []
      : [
          {
            key: 'folder',
            label: t`Folder`,
            value: (
              <>
                <span className="block font-mono text-[12px] break-all">{details.dir}</span>
                <span className="block text-muted">
                  {(() => {
                    const size = byteSize(Number(details.size) || 0);
                    return t`App data folder · ${size} · deleted`;
                  })()}
                </span>
              </>
            ),
          },
          {
            key: 'views',
            label: t`Views`,
            value: (() => {
              const views = details.views;
              return t`${views} · deleted`;
            })(),
          },
          {
            key: 'scrollback',
            label: t`Scrollback`,
            value: plural(details.scrollbacks, { one: '# agent · deleted', other: '# agents · deleted' }),
          },
          {
            key: 'saved',
            label: t`Saved to ${projectName}`,
            value:
              details.saved === 0
                ? t`Nothing saved`
                : plural(details.saved, { one: '# item · stays in Assets', other: '# items · stays in Assets' }),
          },
        ];

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4 text-sm">
        <p tabIndex={-1} data-panel-focus className="outline-none">
          {lead}
        </p>
        {loadError !== '' && (
          <Notice tone="bad" role="alert">
            {loadError}
          </Notice>
        )}
        {details === null && loadError === '' && (
          <div aria-hidden className="flex flex-col gap-2">
            <Skeleton className="h-[9px] w-[70%]" />
            <Skeleton className="h-[9px] w-[50%]" />
            <Skeleton className="h-[9px] w-[60%]" />
          </div>
        )}
        {details !== null && (
          <table className="w-full border-collapse text-left">
            <tbody>
              {rows.map((row) => (
                <tr key={row.key} className="border-b border-border last:border-b-0">
                  <th scope="row" className="w-[38%] py-2 pr-3 align-top font-medium text-muted">
                    {row.label}
                  </th>
                  <td className="py-2 align-top">{row.value}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <p className="text-muted">{t`Conversations stored by the CLIs themselves, such as Claude Code’s own history, aren’t touched.`}</p>
        {error !== '' && (
          <Notice tone="bad" role="alert">
            {error}
          </Notice>
        )}
      </div>
      <SheetFooter>
        <Button danger disabled={details === null || busy} loading={busy} onClick={() => void discard()}>
          {t`Discard session`}
        </Button>
        <Button type="outlined" color="neutral" onClick={onClose}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

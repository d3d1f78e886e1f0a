// The site folder as the set-up and the audit settings show it: choose, change or remove it, with
// what the desktop found there. When the folder dialog can't be shown, the path can be typed.
import { useLingui } from '@lingui/react/macro';
import { useState, type FormEvent } from 'react';

import { Input } from '../../components/form/Input';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { cn } from '../../lib/cn';
import { isDesktop } from '../../lib/ipc';
import { useLatest } from '../../lib/useLatest';
import { shortenHome } from '../paths';
import { folderBadge, folderHint, inspectSiteFolder, NO_PICK, pickSiteFolder, type SiteFolderPick } from './siteFolder';

export interface SiteFolderFieldProps {
  pick: SiteFolderPick;
  onPick: (pick: SiteFolderPick) => void;
  disabled?: boolean;
}

function TypedFolder({ busy, onUse }: { busy: boolean; onUse: (path: string) => void }) {
  const { t } = useLingui();
  const [typed, setTyped] = useState('');
  const use = (e: FormEvent) => {
    e.preventDefault();
    if (typed.trim() !== '') onUse(typed.trim());
  };
  return (
    <div className="flex items-end gap-2">
      <Input
        label={t`Folder path`}
        value={typed}
        placeholder="/home/you/site"
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => setTyped(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') use(e);
        }}
      />
      <Button type="outlined" disabled={busy || typed.trim() === ''} onClick={use}>
        {t`Use this folder`}
      </Button>
    </div>
  );
}

export function SiteFolderField({ pick, onPick, disabled = false }: SiteFolderFieldProps) {
  const { t } = useLingui();
  const desktop = isDesktop();
  const pickRef = useLatest(pick);
  const badge = folderBadge(pick);
  const hint = folderHint(pick);

  const choose = async () => {
    const before = pickRef.current;
    onPick({ ...before, busy: true });
    const chosen = await pickSiteFolder();
    onPick(chosen === null ? { ...before, busy: false } : chosen);
  };
  const takeTyped = async (path: string) => {
    onPick({ ...pickRef.current, busy: true });
    onPick(await inspectSiteFolder(path));
  };

  return (
    <div className="flex flex-col gap-1.5" data-site-folder>
      <div className="text-sm font-medium">
        {t`Site folder`} <span className="font-normal text-muted">{t`· optional`}</span>
      </div>
      {pick.path === null ? (
        <div className="flex flex-wrap items-center gap-2">
          <Button type="outlined" loading={pick.busy} disabled={!desktop || disabled || pick.busy} onClick={() => void choose()}>
            {t`Choose folder…`}
          </Button>
          {!desktop && <span className="text-sm text-muted">{t`Choosing a folder needs the desktop app.`}</span>}
        </div>
      ) : (
        <div className="flex flex-wrap items-center gap-2">
          <span className="min-w-0 truncate font-mono text-sm" title={pick.path}>
            {shortenHome(pick.path)}
          </span>
          {badge !== null && <Badge tone={badge.tone}>{badge.text}</Badge>}
          <span className="ml-auto flex gap-1">
            <Button type="text" size="small" loading={pick.busy} disabled={!desktop || disabled || pick.busy} onClick={() => void choose()}>
              {t`Change`}
            </Button>
            <Button type="text" size="small" disabled={disabled || pick.busy} onClick={() => onPick(NO_PICK)}>
              {t`Remove`}
            </Button>
          </span>
        </div>
      )}
      {hint.text !== '' && (
        <p className={cn('text-sm', hint.error ? 'text-bad' : 'text-muted')} role={hint.error ? 'alert' : undefined}>
          {hint.text}
        </p>
      )}
      {desktop && pick.dialogFailed === true && pick.path === null && <TypedFolder busy={pick.busy || disabled} onUse={(path) => void takeTyped(path)} />}
    </div>
  );
}

// The account tab: who is signed in, and orvanta's version with where its updates stand.
import { Trans, useLingui } from '@lingui/react/macro';
import { Download } from 'lucide-react';
import type { ReactNode } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { SurfaceCard } from '../components/ui/SurfaceCard';
import { useAppVersion } from '../lib/appVersion';
import { PRODUCT_SITE } from '../lib/config';
import { useRequest } from '../lib/useRequest';
import { updateStore } from '../updates/pageUpdates';
import { pendingUpdateVersion, useUpdateState, type UpdateState, type UpdateStore } from '../updates/updateStore';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { accountErrorText } from './accountTexts';
import { RelTime } from './RelTime';
import { Row } from './Row';

interface Me {
  name?: string;
  email?: string;
  role?: string;
}

export function AccountCard() {
  const { t } = useLingui();
  const { request, paused } = useProjectWorkspace();
  const account = useRequest(paused ? null : 'me', async (signal) => (await request<Me>('/auth/me', { signal })) ?? {});
  const me = account.data ?? null;
  const error = account.error === null ? '' : accountErrorText(account.error);
  if (error !== '') {
    return (
      <Notice
        tone="bad"
        action={
          <Button type="outlined" size="small" onClick={account.reload}>
            {t`Retry account`}
          </Button>
        }
      >
        {error}
      </Notice>
    );
  }
  return (
    <SurfaceCard>
      {me === null ? (
        <div className="flex flex-col gap-2 p-5" aria-busy>
          <Skeleton className="h-4 w-1/2" />
          <Skeleton className="h-4 w-2/3" />
        </div>
      ) : (
        <dl className="divide-y divide-border">
          <Row label={t`Name`}>{me.name ? me.name : <span className="text-faint">{t`Not provided`}</span>}</Row>
          <Row label={t`Email`}>{me.email}</Row>
          {me.role !== undefined && me.role !== 'user' && <Row label={t`Role`}>{me.role}</Row>}
        </dl>
      )}
    </SurfaceCard>
  );
}

/** The line under the version that tells where updates stand, or null for none. */
function UpdateStatus({ state }: { state: UpdateState }) {
  const { t } = useLingui();
  const pending = pendingUpdateVersion(state);
  const site = PRODUCT_SITE;
  let line: ReactNode = null;
  if (state.kind === 'off') line = t`Updates are off in this build. Install orvanta from ${site} to get them.`;
  else if (state.kind === 'checking') line = t`Checking for updates…`;
  else if (state.kind === 'current') {
    const checked = new Date(state.checkedAt).toISOString();
    line = (
      <Trans>
        Up to date · checked <RelTime value={checked} />
      </Trans>
    );
  } else if (state.kind === 'installed') line = state.message;
  else if (pending !== null) line = t`orvanta ${pending} is ready to install.`;
  else if (state.kind === 'idle') line = t`Checks for updates when orvanta starts and every few hours.`;
  return line === null ? null : <p className="mt-1 text-[13px] text-muted">{line}</p>;
}

export function VersionCard({ onOpenUpdate, store = updateStore }: { onOpenUpdate: () => void; store?: UpdateStore }) {
  const { t } = useLingui();
  const version = useAppVersion();
  const state = useUpdateState(store);
  const pending = pendingUpdateVersion(state);
  return (
    <SurfaceCard>
      <dl>
        <Row label={t`App version`}>
          <div className="flex flex-wrap items-start justify-between gap-3">
            <div className="min-w-0">
              <span className="font-mono text-[13px]">{version ?? t`Development build`}</span>
              <UpdateStatus state={state} />
            </div>
            {pending !== null ? (
              <Button size="small" icon={<Download aria-hidden className="size-3.5" />} onClick={onOpenUpdate}>
                {state.kind === 'installed' ? t`Restart to update` : t`Update to ${pending}`}
              </Button>
            ) : (
              state.kind !== 'off' && (
                <Button type="outlined" size="small" loading={state.kind === 'checking'} onClick={() => void store.check(true)}>
                  {t`Check for updates`}
                </Button>
              )
            )}
          </div>
        </Row>
      </dl>
      {state.kind === 'error' && state.during === 'check' && (
        <div className="px-5 pb-4">
          <Notice tone="bad">{state.message}</Notice>
        </div>
      )}
    </SurfaceCard>
  );
}

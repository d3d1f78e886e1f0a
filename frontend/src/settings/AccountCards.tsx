// The account tab: who is signed in, and orvanta's version.
import { useLingui } from '@lingui/react/macro';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { SurfaceCard } from '../components/ui/SurfaceCard';
import { PRODUCT_SITE } from '../lib/config';
import { useRequest } from '../lib/useRequest';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { accountErrorText } from './accountTexts';
import { Row } from './Row';
import { useAppVersion } from './appVersion';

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

export function VersionCard() {
  const { t } = useLingui();
  const version = useAppVersion();
  // No updater is part of this build yet: updates are off.
  const site = PRODUCT_SITE;
  return (
    <SurfaceCard>
      <dl>
        <Row label={t`App version`}>
          <span className="font-mono text-[13px]">{version ?? t`Development build`}</span>
          <p className="mt-1 text-[13px] text-muted">{t`Updates are off in this build. Install orvanta from ${site} to get them.`}</p>
        </Row>
      </dl>
    </SurfaceCard>
  );
}

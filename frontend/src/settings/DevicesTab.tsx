// The devices tab: the account's signed-in devices and command-line clients.
import { Trans, useLingui } from '@lingui/react/macro';
import { Monitor, SquareTerminal } from 'lucide-react';

import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { SurfaceCard } from '../components/ui/SurfaceCard';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { useRequest } from '../lib/useRequest';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { useAction } from '../lib/useAction';
import { accountErrorText, deviceClientLabel, userAgentLabel } from './accountTexts';
import { RelTime } from './RelTime';
import { Row } from './Row';

export interface Device {
  id: string;
  client: string;
  userAgent?: string | null;
  startedAt: string;
  lastActiveAt: string;
  ip?: string | null;
  current?: boolean;
}

function SignOutSheet({ panelId, device, onDone }: { panelId: string; device: Device; onDone: () => void }) {
  const { t } = useLingui();
  const { request } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const signOut = useAction(async () => {
    await request(`/auth/sessions/${encodeURIComponent(device.id)}`, { method: 'DELETE' });
    onDone();
    close(panelId);
  });
  // Once done, the panel closes as it is.
  const busy = signOut.busy || signOut.done;
  const error = signOut.error === null ? '' : accountErrorText(signOut.error);
  const label = deviceClientLabel(device.client);
  const cli = device.client === 'cli';
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <p data-panel-focus tabIndex={-1} className="outline-none">
          {t`${label} will need a new sign-in to use your account. Work it already started keeps running.`}
        </p>
        <dl className="divide-y divide-border rounded-lg border border-border">
          <Row label={t`Signed in`}>
            <RelTime value={device.startedAt} />
          </Row>
          <Row label={t`Last active`}>
            <RelTime value={device.lastActiveAt} />
          </Row>
          <Row label={t`Client`}>{label}</Row>
        </dl>
        {error !== '' && <Notice tone="bad">{error}</Notice>}
      </div>
      <SheetFooter>
        <Button danger loading={busy} onClick={() => void signOut.run()}>
          {cli ? t`Sign out CLI` : t`Sign out device`}
        </Button>
        <Button type="outlined" color="neutral" disabled={busy} onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

export function DevicesList() {
  const { t } = useLingui();
  const { request, paused } = useProjectWorkspace();
  const { openPanel } = useProjectPanels();
  const listing = useRequest(
    paused ? null : 'sessions',
    async (signal) => {
      const answer = await request<{ sessions?: Device[] }>('/auth/sessions', { signal });
      return Array.isArray(answer?.sessions) ? answer.sessions : [];
    },
    { keep: true },
  );
  const devices = listing.data ?? null;
  const error = listing.error === null ? '' : t`Could not load signed-in devices. This is not an empty list.`;
  const reload = listing.reload;

  const askSignOut = (device: Device) =>
    openPanel(
      () => (device.client === 'cli' ? t`Sign out this CLI?` : t`Sign out this device?`),
      (id) => <SignOutSheet panelId={id} device={device} onDone={reload} />,
      undefined,
      460,
    );

  return (
    <div className="flex flex-col gap-3">
      {error !== '' && (
        <Notice
          tone="bad"
          action={
            <Button type="outlined" size="small" onClick={reload}>
              {t`Retry`}
            </Button>
          }
        >
          {error}
        </Notice>
      )}
      <SurfaceCard>
        {devices === null ? (
          error !== '' ? (
            <p className="p-5 text-sm text-muted">{t`Signed-in devices unavailable. Retry above.`}</p>
          ) : (
            <div className="flex flex-col gap-2 p-5" aria-busy>
              <Skeleton className="h-4 w-2/3" />
              <Skeleton className="h-4 w-1/2" />
              <Skeleton className="h-4 w-3/5" />
            </div>
          )
        ) : devices.length === 0 ? (
          <p className="p-5 text-sm text-muted">{t`No signed-in devices.`}</p>
        ) : (
          <ul aria-label={t`Signed-in devices`} className="divide-y divide-border">
            {devices.map((device) => {
              const Icon = device.client === 'cli' ? SquareTerminal : Monitor;
              const agent = device.userAgent ? ` · ${userAgentLabel(device.userAgent, device.client)}` : '';
              return (
                <li key={device.id} data-device={device.id} className="flex items-center gap-3 px-5 py-3">
                  <Icon aria-hidden className="size-5 shrink-0 text-muted" />
                  <div className="min-w-0 flex-1">
                    <p className="truncate text-sm font-medium">
                      {deviceClientLabel(device.client)}
                      {agent}
                    </p>
                    <p className="text-[13px] text-muted">
                      <Trans>
                        Signed in <RelTime value={device.startedAt} /> · Last active <RelTime value={device.lastActiveAt} />
                      </Trans>
                      {device.ip ? ` · ${device.ip}` : ''}
                    </p>
                  </div>
                  {device.current === true ? (
                    <Badge tone="ok">{t`This device`}</Badge>
                  ) : (
                    <Button type="outlined" size="small" onClick={() => askSignOut(device)}>
                      {t`Sign out`}
                    </Button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </SurfaceCard>
    </div>
  );
}

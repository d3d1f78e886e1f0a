// "Account & settings": the signed-in account, its devices, the page's appearance and language,
// and approving a command-line sign-in. The same for every project.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useState } from 'react';

import { PageHeader } from '../components/ui/PageHeader';
import { Tabs } from '../components/ui/Tabs';
import { ProvidersTab } from '../providers/ProvidersTab';
import { takeAccountTabRequest, type AccountTab } from '../account/settings/accountTab';
import { AccountCard, VersionCard } from './AccountCards';
import { AgentsTab } from './AgentsTab';
import { AppearanceTab } from './AppearanceTab';
import { DevicesList } from './DevicesTab';

export { ApproveCliSheet } from './AgentsTab';
export { forgetAppVersion, useAppVersion } from '../lib/appVersion';

export function AccountSettingsSection({ onOpenUpdate }: { onOpenUpdate: () => void }) {
  const { t } = useLingui();
  const [tab, setTab] = useState<AccountTab>(() => takeAccountTabRequest() ?? 'account');
  useEffect(() => {
    const onOpen = () => {
      const wanted = takeAccountTabRequest();
      if (wanted !== null) setTab(wanted);
    };
    window.addEventListener('open-account', onOpen);
    return () => window.removeEventListener('open-account', onOpen);
  }, []);
  const title = t`Account & settings`;
  return (
    <>
      <PageHeader
        headingId="account-heading"
        crumbs={[title]}
        title={title}
        description={t`Your sign-in, devices and app preferences. These apply to every project.`}
      />
      <Tabs<AccountTab>
        aria-label={t`Account sections`}
        className="mb-5"
        value={tab}
        onChange={setTab}
        tabs={[
          { value: 'account', label: t`Account` },
          { value: 'devices', label: t`Signed-in devices` },
          { value: 'appearance', label: t`Appearance` },
          { value: 'providers', label: t`AI providers` },
          { value: 'agents', label: t`CLI & agents` },
        ]}
      />
      <div role="tabpanel" className="flex max-w-3xl flex-col gap-4">
        {tab === 'account' && (
          <>
            <AccountCard />
            <VersionCard onOpenUpdate={onOpenUpdate} />
          </>
        )}
        {tab === 'devices' && <DevicesList />}
        {tab === 'appearance' && <AppearanceTab />}
        {tab === 'providers' && <ProvidersTab />}
        {tab === 'agents' && <AgentsTab />}
      </div>
    </>
  );
}

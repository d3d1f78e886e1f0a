// The banner of a sheet whose check or send needs the account's tokens on this computer.
import { useLingui } from '@lingui/react/macro';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { useAuthorizeOpener } from '../../workspace/publishOpener';
import type { DestinationPair } from '../../workspace/records';
import { platformName } from '../model';

export interface AuthorizeBannerProps {
  platform: string;
  /** The account to authorize, when known. */
  account?: DestinationPair | null | undefined;
  parentPanel?: string | undefined;
}

export function AuthorizeBanner({ platform, account, parentPanel }: AuthorizeBannerProps) {
  const { t } = useLingui();
  const open = useAuthorizeOpener();
  const name = platformName(platform);
  const connection = account?.connection ?? null;
  const canOpen = connection !== null && open !== null;
  return (
    <Notice
      tone="warn"
      title={t`${name} isn’t authorized on this computer.`}
      action={
        canOpen ? (
          <Button size="small" type="outlined" onClick={() => open(connection, account?.destination ?? null, parentPanel)}>
            {t`Authorize on this computer`}
          </Button>
        ) : undefined
      }
    >
      {connection !== null ? t`Authorize it to publish from here. Your choices in this sheet are kept.` : t`Authorize the account on this computer in Channels, then try again.`}
    </Notice>
  );
}

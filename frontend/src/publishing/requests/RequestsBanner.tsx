// The notice above the Publishing views while agents' requests wait for review.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';

export function RequestsBanner({ awaiting, onReview }: { awaiting: number; onReview: () => void }) {
  const { t } = useLingui();
  if (awaiting <= 0) return null;
  return (
    <Notice
      tone="warn"
      data-testid="requests-banner"
      title={plural(awaiting, { one: '# agent request is waiting for your approval', other: '# agent requests are waiting for your approval' })}
      action={
        <Button size="small" type="outlined" onClick={onReview}>
          {t`Review requests`}
        </Button>
      }
    >
      {t`An agent asked to publish. Nothing is sent until you approve it, and an approved request becomes a job in this list.`}
    </Notice>
  );
}

// The foot of a sheet that tests a provider before adding it: test (again) until the test has
// passed or couldn't reach the provider, then add it (as Not tested when it couldn't).
import { useLingui } from '@lingui/react/macro';

import { Button } from '../components/ui/Button';
import { SheetFooter } from '../panels/PanelFooters';

export interface TestAddFooterProps {
  /** The test passed. */
  passed: boolean;
  /** The test couldn't reach the provider: it may be added untested. */
  unreachable: boolean;
  adding: boolean;
  onAdd: () => void;
  testing: boolean;
  /** The test button's text ("Test again" once a test has answered). */
  testLabel: string;
  onTest: () => void;
  onCancel: () => void;
}

export function TestAddFooter({ passed, unreachable, adding, onAdd, testing, testLabel, onTest, onCancel }: TestAddFooterProps) {
  const { t } = useLingui();
  return (
    <SheetFooter>
      {passed || unreachable ? (
        <Button loading={adding} onClick={onAdd}>
          {passed ? t`Add provider` : t`Add as Not tested`}
        </Button>
      ) : (
        <Button loading={testing} onClick={onTest}>
          {testLabel}
        </Button>
      )}
      <Button type="outlined" color="neutral" onClick={onCancel}>
        {t`Cancel`}
      </Button>
    </SheetFooter>
  );
}

// "Turn off…" of the AI answers settings: asked first, and a failure stays in view with the
// question so it can be tried again.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';

export interface TurnOffAnswersProps {
  /** Turns the check off; answers the failure's text, or null once done. */
  onTurnOff: () => Promise<string | null>;
  disabled?: boolean;
}

export function TurnOffAnswers({ onTurnOff, disabled = false }: TurnOffAnswersProps) {
  const { t } = useLingui();
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  if (!asking) {
    return (
      <div className="flex flex-col gap-2">
        {failure !== null && <Notice tone="bad">{failure}</Notice>}
        <div>
          <Button type="text" danger disabled={disabled} onClick={() => setAsking(true)}>
            {t`Turn off…`}
          </Button>
        </div>
      </div>
    );
  }
  const turnOff = async () => {
    setBusy(true);
    const why = await onTurnOff();
    setBusy(false);
    if (why === null) return;
    setFailure(why);
    setAsking(false);
  };
  return (
    <Notice tone="warn" title={t`Turn off AI answers?`} data-turn-off>
      <p>{t`Turn off deletes the weekly AI answers automation. Your questions and history stay.`}</p>
      <div className="mt-2 flex flex-wrap gap-2">
        <Button type="outlined" size="small" disabled={busy} onClick={() => setAsking(false)}>
          {t`Keep it`}
        </Button>
        <Button danger size="small" loading={busy} onClick={() => void turnOff()}>
          {t`Turn off`}
        </Button>
      </div>
    </Notice>
  );
}

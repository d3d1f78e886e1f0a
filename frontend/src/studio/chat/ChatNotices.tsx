// The lines the chat tab shows about itself: the skip-mode warning until dismissed, a
// conversation that couldn't open or stopped, a message that couldn't be sent, and the send
// button that turns into Stop.
import { useLingui } from '@lingui/react/macro';
import { ArrowUp, Square } from 'lucide-react';
import { useState } from 'react';

import { Button } from '../../components/ui/Button';
import { uiStateGet, uiStateSet } from '../../state/uiState';
import { SkipWarning } from './ChatMenus';
import type { rightButton } from './composer';

const SKIP_DISMISSED_KEY = 'chat:skip-warning-dismissed';

/** The skip-mode warning, until the person dismisses it for good. */
export function SkipWarningOnce({ onAllowlist }: { onAllowlist: () => void }) {
  const [dismissed, setDismissed] = useState(() => uiStateGet(SKIP_DISMISSED_KEY, (v): v is boolean => v === true) === true);
  if (dismissed) return null;
  return (
    <SkipWarning
      onAllowlist={onAllowlist}
      onDismiss={() => {
        setDismissed(true);
        uiStateSet(SKIP_DISMISSED_KEY, true);
      }}
    />
  );
}

export function OpenFailed({ error, onRetry }: { error: string; onRetry: () => void }) {
  const { t } = useLingui();
  return (
    <div role="alert" className="flex flex-col gap-2 rounded-lg bg-bad-soft px-3.5 py-3 text-[13px]">
      <p className="font-medium">{t`Couldn’t open this conversation`}</p>
      <p>{error}</p>
      <Button size="small" type="outlined" className="self-start" onClick={onRetry}>
        {t`Try again`}
      </Button>
    </div>
  );
}

export function Interrupted({ onCarryOn }: { onCarryOn: () => void }) {
  const { t } = useLingui();
  return (
    <div className="flex items-center gap-2 rounded-lg bg-warn-soft px-3.5 py-2.5 text-[13px]">
      <span className="flex-1">{t`The orvanta agent stopped unexpectedly`}</span>
      <Button size="small" type="outlined" onClick={onCarryOn}>
        {t`Carry on`}
      </Button>
    </div>
  );
}

export function SendFailed({ error, onDismiss }: { error: string; onDismiss: () => void }) {
  const { t } = useLingui();
  return (
    <div role="alert" className="mb-2 flex items-center gap-2 rounded-md bg-bad-soft px-3 py-1.5 text-[12.5px]">
      <span className="flex-1">{error}</span>
      <Button size="small" type="text" onClick={onDismiss}>
        {t`Dismiss`}
      </Button>
    </div>
  );
}

export function SendButton({ button, onStop, onSend }: { button: ReturnType<typeof rightButton>; onStop: () => void; onSend: () => void }) {
  if (button.kind === 'stop') {
    return (
      <Button size="small" type="outlined" title={button.title} onClick={onStop} icon={<Square aria-hidden size={12} />}>
        {button.label}
      </Button>
    );
  }
  return (
    <Button size="small" title={button.title} disabled={button.disabled} onClick={onSend} icon={<ArrowUp aria-hidden size={13} />}>
      {button.label}
    </Button>
  );
}

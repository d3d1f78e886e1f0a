// "When": send now, or hand the post to the platform to publish at a chosen time.
import { useLingui } from '@lingui/react/macro';

import { RadioGroup, type RadioOption } from '../../components/form/RadioGroup';
import { Spinner } from '../../components/ui/Spinner';
import { SchedulePicker } from './SchedulePicker';
import type { ScheduleOption } from './scheduling';
import type { When, WhenMode } from './useWhen';

export interface WhenControlProps {
  when: When;
  /** The now choice's label; "Publish now" when absent. */
  nowLabel?: string;
  /** Told after every change of mode or time (a lane drops its consent). */
  onChange?: () => void;
  /** This computer's zone; the runtime's when absent. */
  here?: string;
  /** The current time; the one the When worked its problem out at when absent. */
  now?: number;
}

function scheduleRadio(option: ScheduleOption, checkingLabel: string): RadioOption {
  if (option.kind === 'checking') {
    return {
      value: 'scheduled',
      label: (
        <span className="inline-flex items-center gap-2">
          {checkingLabel}
          <Spinner className="size-3.5" />
        </span>
      ),
      disabled: true,
    };
  }
  if (option.kind === 'disabled') return { value: 'scheduled', label: option.label, aside: option.aside, disabled: true };
  return { value: 'scheduled', label: option.label };
}

export function WhenControl({ when, nowLabel, onChange, here, now }: WhenControlProps) {
  const { t } = useLingui();
  const option = when.scheduling;
  // A channel that can't schedule sends now, whatever was chosen before; that is what shows.
  const shown: WhenMode = when.mode === 'scheduled' && option.kind !== 'disabled' ? 'scheduled' : 'now';
  const setMode = (mode: string) => {
    if (mode === when.mode) return;
    when.setMode(mode === 'scheduled' ? 'scheduled' : 'now');
    onChange?.();
  };
  return (
    <div data-slot="when" className="flex flex-col gap-2">
      <p aria-hidden className="text-[13px] font-semibold">
        {t`When`}
      </p>
      <RadioGroup
        aria-label={t`When`}
        options={[{ value: 'now', label: nowLabel ?? t`Publish now` }, scheduleRadio(option, t`Schedule for a time`)]}
        value={shown}
        onChange={setMode}
      />
      {option.kind === 'disabled' && <p className="text-[13px] text-muted">{option.reason}</p>}
      {option.kind === 'native' && when.scheduled && (
        <>
          <p className="text-[13px] text-muted">{option.hint}</p>
          <SchedulePicker
            choice={when.choice}
            window={option.window}
            onChange={(choice) => {
              when.setChoice(choice);
              onChange?.();
            }}
            now={now ?? when.now}
            {...(here === undefined ? {} : { here })}
          />
        </>
      )}
    </div>
  );
}

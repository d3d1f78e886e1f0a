// Choosing a time: a date, a time and a zone, which of two readings when the clocks go back, and
// when that is here and from now.
import { Trans, useLingui } from '@lingui/react/macro';
import { useId, useMemo } from 'react';

import { Field } from '../../components/form/Field';
import { Input } from '../../components/form/Input';
import { RadioGroup } from '../../components/form/RadioGroup';
import { Select } from '../../components/form/Select';
import { formatFields, relativeTime } from '../../i18n/time';
import { formatAt, resolveChoice, type Occurrence, type ScheduleChoice, type ScheduleWindow } from './scheduling';
import { useNow } from './useWhen';
import { thisComputerZone, wallTimeOf, zoneList, zoneName } from './wallTime';

export interface SchedulePickerProps {
  choice: ScheduleChoice;
  onChange: (choice: ScheduleChoice) => void;
  /** Limits the dates offered and the times accepted. */
  window?: ScheduleWindow | undefined;
  /** This computer's zone; the runtime's when absent. */
  here?: string;
  /** The current time; the clock's, kept up to date, when absent. */
  now?: number;
}

/** The hour and minute with the zone's short name, which tells the two readings of a repeated hour apart. */
function readingAt(instant: number, zone: string): string {
  return formatFields(instant, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23', timeZoneName: 'short', timeZone: zone });
}

export function SchedulePicker({ choice, onChange, window, here: givenHere, now: givenNow }: SchedulePickerProps) {
  const { t } = useLingui();
  const id = useId();
  const here = useMemo(() => givenHere ?? thisComputerZone(), [givenHere]);
  const clock = useNow();
  const now = givenNow ?? clock;
  const resolved = resolveChoice(choice, window, now);
  const zones = useMemo(
    () =>
      zoneList(here).map((zone) => {
        const name = zoneName(zone);
        return { value: zone, label: zone === here ? t`${name} (this computer)` : name };
      }),
    [here, t],
  );
  // A new date, time or zone is a new wall time: which reading of it is chosen starts again.
  const change = (patch: Partial<Pick<ScheduleChoice, 'date' | 'time' | 'zone'>>) => onChange({ ...choice, ...patch, occurrence: 'first' });
  const limits = window === undefined ? {} : { min: wallTimeOf(now + window.min, choice.zone).date, max: wallTimeOf(now + window.max, choice.zone).date };

  return (
    <div data-slot="schedule-picker" className="flex flex-col gap-3">
      <div className="flex gap-3">
        <Input
          type="date"
          label={t`Date`}
          value={choice.date}
          {...(limits.min ? { min: limits.min } : {})}
          {...(limits.max ? { max: limits.max } : {})}
          onChange={(e) => change({ date: e.target.value })}
        />
        <Input type="time" label={t`Time`} value={choice.time} onChange={(e) => change({ time: e.target.value })} />
      </div>
      <Field id={`${id}-zone`} label={t`Time zone`}>
        <Select id={`${id}-zone`} showSearch options={zones} value={choice.zone} onChange={(zone) => zone !== undefined && change({ zone })} />
      </Field>
      {resolved.kind === 'overlap' && <Twice choice={choice} instants={resolved.instants} onChange={onChange} />}
      {resolved.problem !== '' || resolved.instant === undefined ? (
        <p role="alert" className="text-[13px] text-bad">
          {resolved.problem}
        </p>
      ) : (
        <GoesOut instant={resolved.instant} zone={choice.zone} here={here} now={now} />
      )}
    </div>
  );
}

function Twice({ choice, instants, onChange }: { choice: ScheduleChoice; instants: number[]; onChange: (choice: ScheduleChoice) => void }) {
  const { t } = useLingui();
  const time = choice.time;
  const [first, second] = [readingAt(instants[0]!, choice.zone), readingAt(instants[1]!, choice.zone)];
  const heading = t`${time} happens twice that day`;
  return (
    <div className="flex flex-col gap-1.5">
      <p className="text-[13px] font-semibold">{heading}</p>
      <RadioGroup
        aria-label={heading}
        options={[
          { value: 'first', label: t`First time · ${first}` },
          { value: 'second', label: t`Second time · ${second}` },
        ]}
        value={choice.occurrence}
        onChange={(value) => onChange({ ...choice, occurrence: value as Occurrence })}
      />
    </div>
  );
}

function GoesOut({ instant, zone, here, now }: { instant: number; zone: string; here: string; now: number }) {
  const sendAt = formatAt(instant, zone);
  const fromNow = relativeTime(instant, now);
  if (zone === here) {
    return (
      <p className="text-[13px] text-muted">
        <Trans>
          Goes out at <strong className="font-semibold text-text">{sendAt}</strong> · {fromNow}. The server confirms the exact time when you save.
        </Trans>
      </p>
    );
  }
  const localAt = formatAt(instant, here);
  return (
    <p className="text-[13px] text-muted">
      <Trans>
        Goes out at <strong className="font-semibold text-text">{sendAt}</strong> · {localAt} on this computer · {fromNow}. The server confirms the exact time when you save.
      </Trans>
    </p>
  );
}

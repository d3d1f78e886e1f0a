// What the automation screens say about schedules, outcomes and the reasons runs ended.
import { plural, t } from '@lingui/core/macro';

import { formatFields } from '../i18n/time';
import { clockTime, dateTime } from '../sessions/client';
import type { AutomationRun, Outcome, Schedule } from './model';
import { ORVANTA_KIND } from './run';
import { onceAt } from './schedule';

/** The catch-up window: whole hours as hours, else minutes. */
export function graceText(minutes: number): string {
  if (minutes > 0 && minutes % 60 === 0) {
    const hours = minutes / 60;
    return plural(hours, { one: '# hour', other: '# hours' });
  }
  return plural(minutes, { one: '# minute', other: '# minutes' });
}

export function outcomeLabel(outcome: Outcome): string {
  switch (outcome) {
    case 'running':
      return t`Running`;
    case 'needs_you':
      return t`Needs you`;
    case 'done':
      return t`Done`;
    case 'failed':
      return t`Failed`;
    case 'skipped':
      return t`Skipped`;
    case 'stopped':
      return t`Stopped`;
  }
}

export function outcomeTone(outcome: Outcome): 'neutral' | 'ok' | 'warn' | 'info' | 'bad' {
  switch (outcome) {
    case 'running':
      return 'info';
    case 'needs_you':
      return 'warn';
    case 'done':
      return 'ok';
    case 'failed':
      return 'bad';
    default:
      return 'neutral';
  }
}

const timeOf = (at: number | undefined): string => (at === undefined ? '' : clockTime(at));

/** The reason a run ended (or was skipped), in words; null without a reason. */
export function reasonText(run: Pick<AutomationRun, 'reason' | 'agent'>): string | null {
  const reason = run.reason;
  if (reason === null) return null;
  const agent = run.agent.name;
  switch (reason.code) {
    case 'missed': {
      const grace = graceText(reason.graceMinutes ?? 0);
      const time = timeOf(reason.at);
      return t`orvanta wasn’t open within ${grace} of ${time}`;
    }
    case 'exit_code': {
      const code = reason.exitCode ?? 0;
      return t`${agent} exited with code ${code}`;
    }
    case 'exit_signal':
      return t`${agent} was ended by a signal`;
    case 'agent_missing':
      return t`${agent} isn’t on this computer`;
    case 'no_provider':
      return t`The orvanta agent needs an AI provider`;
    case 'project_gone':
      return t`Its project was archived or deleted`;
    case 'start_failed': {
      const error = reason.error ?? '';
      return t`Couldn’t start the session: ${error}`;
    }
    case 'turn_failed': {
      if (reason.error === undefined || reason.error === '') return t`Its turn failed`;
      const error = reason.error;
      return t`Its turn failed: ${error}`;
    }
    case 'agent_interrupted':
      return t`${agent} stopped before its turn finished`;
    case 'session_closed': {
      const time = timeOf(reason.at);
      return t`Session closed at ${time}`;
    }
    case 'app_quit': {
      const time = timeOf(reason.at);
      return t`orvanta quit at ${time}`;
    }
    case 'stopped_by_you': {
      const time = timeOf(reason.at);
      return t`Stopped by you at ${time}`;
    }
    default:
      return null;
  }
}

/** The line under a run: its reason, or what an active or late run is doing. */
export function runStatusText(run: AutomationRun): string | null {
  const reason = reasonText(run);
  if (reason !== null) return reason;
  if (run.outcome === 'running') {
    if (run.agent.kind === ORVANTA_KIND) return null;
    const agent = run.agent.name;
    return t`Open in its session · ends when ${agent} exits`;
  }
  if (run.outcome === 'needs_you') return t`Asked a question in the panel`;
  if (run.outcome === 'done' && run.late) {
    const time = clockTime(run.startedAt ?? run.createdAt);
    return t`Started late: orvanta opened at ${time}`;
  }
  return null;
}

function weekdayName(day: number): string {
  // 2023-01-01 was a Sunday.
  return formatFields(new Date(2023, 0, 1 + day), { weekday: 'long' });
}

const hhmm = (hour: number, minute: number) => `${String(hour).padStart(2, '0')}:${String(minute).padStart(2, '0')}`;

/** "Weekdays at 09:00", "Every hour at :15", … */
export function scheduleText(schedule: Schedule): string {
  switch (schedule.kind) {
    case 'hourly': {
      const minute = String(schedule.minute).padStart(2, '0');
      return t`Every hour at :${minute}`;
    }
    case 'daily': {
      const time = hhmm(schedule.hour, schedule.minute);
      return t`Every day at ${time}`;
    }
    case 'weekdays': {
      const time = hhmm(schedule.hour, schedule.minute);
      return t`Weekdays at ${time}`;
    }
    case 'weekly': {
      const day = weekdayName(schedule.day);
      const time = hhmm(schedule.hour, schedule.minute);
      return t`Every ${day} at ${time}`;
    }
    case 'once': {
      const when = dateTime(onceAt(schedule) ?? 0);
      return t`Once, ${when}`;
    }
  }
}

export { weekdayName };

// One lane's or sheet's choice between sending now and a time the platform holds the post until.
import { useEffect, useState } from 'react';

import {
  choiceFields,
  defaultChoice,
  formatAt,
  resolveChoice,
  scheduleOption,
  type Occurrence,
  type ScheduleChoice,
  type ScheduleFields,
  type ScheduleOption,
  type Scheduling,
} from './scheduling';
import { thisComputerZone } from './wallTime';

export type WhenMode = 'now' | 'scheduled';

/** The time fields of a publication request. */
export type WhenFields = ({ mode: 'scheduled' } & ScheduleFields) | { mode: 'now'; timeZone: string };

/** An agent's request as far as its suggested time goes. */
export interface RequestedTime {
  mode?: unknown;
  wallTime?: unknown;
  timeZone?: unknown;
  occurrence?: unknown;
}

export interface When {
  mode: WhenMode;
  setMode: (mode: WhenMode) => void;
  choice: ScheduleChoice;
  setChoice: (choice: ScheduleChoice) => void;
  scheduling: ScheduleOption;
  /** Only when the time is chosen and the platform can hold the post. */
  scheduled: boolean;
  problem: string;
  instant: number | undefined;
  /** The chosen instant on the chosen zone's clocks, or '' when there is none. */
  at: string;
  fields: () => WhenFields;
  /** The time the problem was worked out at. */
  now: number;
}

const WALL_TIME = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})(?::\d{2}(?:\.\d+)?)?$/;

/** The time an agent's request suggested, or undefined when it asked for now or named no time. */
export function requestedChoice(requested: RequestedTime | null | undefined): ScheduleChoice | undefined {
  if (requested === null || requested === undefined || requested.mode === 'now') return undefined;
  const { wallTime, timeZone, occurrence } = requested;
  if (typeof wallTime !== 'string' || typeof timeZone !== 'string' || timeZone === '') return undefined;
  const parts = WALL_TIME.exec(wallTime);
  if (parts === null) return undefined;
  const chosen: Occurrence = occurrence === 'second' ? 'second' : 'first';
  return { date: parts[1]!, time: parts[2]!, zone: timeZone, occurrence: chosen };
}

/** The current time, moved on every `everyMs` so that "in 5 min" and too-soon checks keep up. */
export function useNow(everyMs = 30_000): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}

export function useWhen(platform: string, availability: Scheduling | undefined, requested?: RequestedTime | null): When {
  const [suggested] = useState(() => requestedChoice(requested));
  const [mode, setMode] = useState<WhenMode>(suggested === undefined ? 'now' : 'scheduled');
  const [choice, setChoice] = useState<ScheduleChoice>(() => suggested ?? defaultChoice());
  const now = useNow();
  // Worked out on every render (a few clock readings): the texts follow the page's language.
  const scheduling = scheduleOption(platform, availability);
  const resolved = resolveChoice(choice, scheduling.kind === 'native' ? scheduling.window : undefined, now);
  const scheduled = mode === 'scheduled' && scheduling.kind === 'native';
  const at = resolved.instant === undefined ? '' : formatAt(resolved.instant, choice.zone);
  const fields = (): WhenFields => (scheduled ? { mode: 'scheduled', ...choiceFields(choice) } : { mode: 'now', timeZone: thisComputerZone() });
  return { mode, setMode, choice, setChoice, scheduling, scheduled, problem: resolved.problem, instant: resolved.instant, at, fields, now };
}

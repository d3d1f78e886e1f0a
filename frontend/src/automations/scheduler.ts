// The automations scheduler: it runs the user's automations on their schedules while the shell
// is mounted, and tells how many scheduled runs were missed while orvanta was closed. Until
// automations can be made on this computer there is nothing to run and nothing was missed.
import { useCallback, useState } from 'react';

import type { ApiRequestOptions } from '../account/api';
import type { ProjectRecord } from '../workspace/projectErrors';

export interface SchedulerOptions {
  userId: string;
  request: <T = unknown>(path: string, options?: ApiRequestOptions) => Promise<T>;
  paused: boolean;
}

export interface SchedulerState {
  /** Scheduled runs skipped because orvanta was closed, counted once after start. */
  skipped: number;
  /** Counts the reports of skipped runs, the same count reported again included. */
  skippedSeq?: number;
  clearSkipped: () => void;
}

export interface AutomationsSnapshot {
  automations: Array<{ id: string; project: ProjectRecord }>;
  runs: Array<{ id: string; automationId: string; outcome: string }>;
}

export function useAutomationsScheduler({ userId, request, paused }: SchedulerOptions): SchedulerState {
  void userId;
  void request;
  void paused;
  const [skipped, setSkipped] = useState(0);
  const clearSkipped = useCallback(() => setSkipped(0), []);
  return { skipped, clearSkipped };
}

/** The user's automations and their recent runs. */
export async function automationsSnapshot(userId: string): Promise<AutomationsSnapshot> {
  void userId;
  return { automations: [], runs: [] };
}

// Automations and runs as the store file holds them, for tests.
import type { Automation, AutomationRun } from './model';

export function automationFixture(fields: Partial<Automation> = {}): Automation {
  return {
    id: '0190a000-0000-7000-8000-000000000001',
    projectId: 'p1',
    project: { id: 'p1', name: 'Acme' },
    name: 'Morning trend scan',
    prompt: 'Look for trends',
    agent: { kind: 'claude', name: 'Claude Code', mono: 'CC' },
    sessionMode: 'new',
    reuseSessionId: null,
    schedule: { kind: 'daily', hour: 9, minute: 0 },
    graceMinutes: 60,
    paused: false,
    lastSlotAt: 1_000,
    createdAt: 1_000,
    updatedAt: 1_000,
    ...fields,
  };
}

export function runFixture(fields: Partial<AutomationRun> = {}): AutomationRun {
  return {
    id: 'r-1',
    automationId: '0190a000-0000-7000-8000-000000000001',
    projectId: 'p1',
    name: 'Morning trend scan',
    prompt: 'Look for trends',
    agent: { kind: 'claude', name: 'Claude Code', mono: 'CC' },
    trigger: 'schedule',
    scheduledFor: 1_000,
    late: false,
    createdAt: 1_000,
    startedAt: null,
    endedAt: null,
    outcome: 'done',
    reason: null,
    note: null,
    sessionId: null,
    sessionName: null,
    agentId: null,
    ...fields,
  };
}

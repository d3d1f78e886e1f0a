import { describe, expect, it } from 'vitest';

import { clockTime } from '../sessions/client';
import type { RunReason } from './model';
import { runFixture } from './testFixtures';
import { graceText, reasonText, runStatusText } from './texts';

const AT = new Date(2026, 2, 5, 9, 0).getTime();

describe('run texts', () => {
  it.each([
    [{ code: 'missed', at: AT, graceMinutes: 60 }, 'orvanta wasn’t open within 1 hour of 09:00'],
    [{ code: 'missed', at: AT, graceMinutes: 15 }, 'orvanta wasn’t open within 15 minutes of 09:00'],
    [{ code: 'missed', at: AT, graceMinutes: 1440 }, 'orvanta wasn’t open within 24 hours of 09:00'],
    [{ code: 'exit_code', exitCode: 1 }, 'Claude Code exited with code 1'],
    [{ code: 'exit_signal' }, 'Claude Code was ended by a signal'],
    [{ code: 'agent_missing' }, 'Claude Code isn’t on this computer'],
    [{ code: 'no_provider' }, 'The orvanta agent needs an AI provider'],
    [{ code: 'project_gone' }, 'Its project was archived or deleted'],
    [{ code: 'start_failed', error: 'Disk full.' }, 'Couldn’t start the session: Disk full.'],
    [{ code: 'turn_failed', error: 'Rate limited.' }, 'Its turn failed: Rate limited.'],
    [{ code: 'turn_failed' }, 'Its turn failed'],
    [{ code: 'agent_interrupted' }, 'Claude Code stopped before its turn finished'],
    [{ code: 'session_closed', at: AT }, 'Session closed at 09:00'],
    [{ code: 'app_quit', at: AT }, 'orvanta quit at 09:00'],
    [{ code: 'stopped_by_you', at: AT }, 'Stopped by you at 09:00'],
  ] as Array<[RunReason, string]>)('%o', (reason, text) => {
    expect(reasonText(runFixture({ reason }))).toBe(text);
  });

  it('says what a run without a reason is doing', () => {
    expect(runStatusText(runFixture({ outcome: 'running' }))).toBe('Open in its session · ends when Claude Code exits');
    expect(runStatusText(runFixture({ outcome: 'running', agent: { kind: 'orvanta', name: 'orvanta agent', mono: 'OV' } }))).toBeNull();
    expect(runStatusText(runFixture({ outcome: 'needs_you' }))).toBe('Asked a question in the panel');
    expect(runStatusText(runFixture({ outcome: 'done', late: true, startedAt: AT + 40 * 60_000 }))).toBe(`Started late: orvanta opened at ${clockTime(AT + 40 * 60_000)}`);
    expect(runStatusText(runFixture({ outcome: 'done', late: false }))).toBeNull();
  });

  it('gives the window in hours when it is whole hours', () => {
    expect([15, 60, 90, 360, 720].map(graceText)).toEqual(['15 minutes', '1 hour', '90 minutes', '6 hours', '12 hours']);
  });
});

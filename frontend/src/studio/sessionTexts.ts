// What the session list says about each session, and the order its columns sort in.
import { plural, t } from '@lingui/core/macro';

import type { BadgeTone } from '../components/ui/Badge';
import type { DetectedCli, SessionSummary } from '../sessions/client';

/** Open with questions waiting first, then open, then those that can resume, then closed ones. */
export function stateRank(entry: Pick<SessionSummary, 'state' | 'waiting'>): number {
  if (entry.state === 'open') return entry.waiting > 0 ? 0 : 1;
  if (entry.state === 'quit') return 2;
  return 3;
}

export function stateBadge(entry: Pick<SessionSummary, 'state' | 'waiting'>): { tone: BadgeTone; label: string } {
  if (entry.state === 'open' && entry.waiting > 0) {
    return { tone: 'warn', label: plural(entry.waiting, { one: '# agent waiting for you', other: '# agents waiting for you' }) };
  }
  if (entry.state === 'open') return { tone: 'ok', label: t`Open` };
  if (entry.state === 'quit') return { tone: 'info', label: t`Can resume` };
  return { tone: 'neutral', label: t`Closed` };
}

/** The tooltip of a session's name. */
export function sessionTooltip(entry: Pick<SessionSummary, 'state' | 'running' | 'agents'>): string {
  if (entry.state === 'open') {
    return plural(entry.running, { one: 'Open now · # agent running', other: 'Open now · # agents running' });
  }
  if (entry.state === 'quit') return t`Agents were running when orvanta quit`;
  const count = entry.agents.length;
  if (count === 0) return t`No agents yet`;
  return plural(count, { one: '# agent', other: '# agents' });
}

/** How the saved count is read out. */
export function savedLabel(saved: number): string {
  if (saved === 0) return t`Nothing saved`;
  return plural(saved, { one: '# item saved', other: '# items saved' });
}

// The agent programs orvanta knows, for sessions listed before detection has answered.
const PROGRAMS: Record<string, { name: string; mono: string }> = {
  claude: { name: 'Claude Code', mono: 'CC' },
  codex: { name: 'Codex', mono: 'CX' },
  gemini: { name: 'Gemini CLI', mono: 'GM' },
  opencode: { name: 'OpenCode', mono: 'OC' },
  pi: { name: 'pi', mono: 'PI' },
  omp: { name: 'oh-my-pi', mono: 'OM' },
  grok: { name: 'Grok', mono: 'GK' },
  cursor: { name: 'Cursor', mono: 'CU' },
  copilot: { name: 'Copilot', mono: 'CP' },
  amp: { name: 'Amp', mono: 'AM' },
  droid: { name: 'Droid', mono: 'DR' },
};

/** One tile per kind of agent in the session, in the order they first appear. */
export function agentTiles(kinds: readonly string[], detected: readonly DetectedCli[] | undefined): Array<{ kind: string; name: string; mono: string }> {
  const tiles: Array<{ kind: string; name: string; mono: string }> = [];
  for (const kind of kinds) {
    if (typeof kind !== 'string' || tiles.some((tile) => tile.kind === kind)) continue;
    const row = detected?.find((cli) => cli.id === kind) ?? (Object.hasOwn(PROGRAMS, kind) ? PROGRAMS[kind] : undefined);
    if (row !== undefined) tiles.push({ kind, name: row.name, mono: row.mono });
    else if (kind === 'orvanta') tiles.push({ kind, name: t`orvanta agent`, mono: 'OV' });
    else tiles.push({ kind, name: t`Terminal`, mono: '>_' });
  }
  return tiles;
}

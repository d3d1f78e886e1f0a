// The agents a Visibility automation can run with: the terminal agents found on this computer and
// the orvanta agent when it has an AI provider, as the automations offer them.
import { t } from '@lingui/core/macro';

import type { AgentRef } from '../../automations/model';
import { ORVANTA_KIND } from '../../automations/run';
import { invoke, isDesktop } from '../../lib/ipc';
import { useRequest } from '../../lib/useRequest';
import { readLastCli, useDetection } from '../../sessions/detection';

export interface SetupAgents {
  agents: AgentRef[];
  /** The agent to start with: the terminal agent last used when it is here, else the first found, else the orvanta agent. */
  preset: string;
  /** Whether an agent is on this computer; unknown counts as there until the checks answer. */
  available: (kind: string) => boolean;
}

export function useSetupAgents(keep?: AgentRef): SetupAgents {
  const detection = useDetection();
  const orvanta = useRequest(isDesktop() ? 'visibility-agent-choices' : null, async () => {
    try {
      const answer = await invoke<{ choices?: unknown }>('providers_agent_choices');
      return Array.isArray(answer?.choices) && answer.choices.length > 0;
    } catch {
      return false;
    }
  }).data;
  const found = detection.found;
  const agents: AgentRef[] = found.map((c) => ({ kind: c.id, name: c.name, mono: c.mono }));
  if (orvanta === true) agents.push({ kind: ORVANTA_KIND, name: t`orvanta agent`, mono: 'OV' });
  if (keep !== undefined && !agents.some((a) => a.kind === keep.kind)) agents.push(keep);
  const last = readLastCli();
  const preset = (last !== null && found.some((c) => c.id === last) ? last : undefined) ?? found[0]?.id ?? (orvanta === true ? ORVANTA_KIND : '');
  const available = (kind: string) =>
    kind === ORVANTA_KIND ? orvanta !== false : detection.result === null || found.some((c) => c.id === kind);
  return { agents, preset, available };
}

/** Why an agent can't run the automation, or null when it can. */
export function agentProblem(agent: AgentRef | undefined, available: (kind: string) => boolean): string | null {
  if (agent === undefined) return t`Pick an agent to run it.`;
  if (!available(agent.kind)) {
    const name = agent.name;
    return t`${name} isn’t on this computer anymore. Pick another agent, or install it and Rescan.`;
  }
  return null;
}

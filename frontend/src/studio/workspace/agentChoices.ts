// The orvanta agent's model choices, asked for once per workspace. A failure counts as no
// choice: the orvanta agent then needs an AI provider and nothing starts by itself.
import { useMemo } from 'react';

import { useRequest } from '../../lib/useRequest';
import { providersApi } from '../../providers/client';

export interface OwnAgentChoice {
  label: string;
}

/** null while the answer is on its way. */
export type OwnAgentChoices = OwnAgentChoice[] | null;

function readChoices(answer: unknown): OwnAgentChoice[] {
  const list = typeof answer === 'object' && answer !== null ? (answer as { choices?: unknown }).choices : null;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (c): c is OwnAgentChoice => typeof c === 'object' && c !== null && typeof (c as { label?: unknown }).label === 'string',
  );
}

export function useOwnAgentChoices(): OwnAgentChoices {
  const { data, error } = useRequest('agentChoices', () => providersApi.agentChoices());
  return useMemo(() => (error !== null ? [] : data === undefined ? null : readChoices(data)), [data, error]);
}

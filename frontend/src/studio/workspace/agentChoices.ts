// The orvanta agent's model choices, asked for once per workspace. A failure counts as no
// choice: the orvanta agent then needs an AI provider and nothing starts by itself.
import { useEffect, useState } from 'react';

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
  const [choices, setChoices] = useState<OwnAgentChoices>(null);
  useEffect(() => {
    let live = true;
    providersApi.agentChoices().then(
      (answer) => live && setChoices(readChoices(answer)),
      () => live && setChoices([]),
    );
    return () => {
      live = false;
    };
  }, []);
  return choices;
}

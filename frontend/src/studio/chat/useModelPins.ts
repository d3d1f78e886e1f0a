// The models the person pinned in the model menu, per choice, kept in the page's UI state.
import { useState } from 'react';

import { uiStateGet, uiStateSet } from '../../state/uiState';

const PINS_KEY = 'chat:model-pins';

export type Pins = Record<string, string[]>;

function readPins(): Pins {
  const value = uiStateGet(PINS_KEY, (v): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v));
  const pins: Pins = {};
  if (value === undefined) return pins;
  for (const [key, list] of Object.entries(value)) {
    if (Array.isArray(list)) pins[key] = list.filter((m): m is string => typeof m === 'string');
  }
  return pins;
}

export function useModelPins() {
  const [pins, setPins] = useState<Pins>(readPins);
  const pin = (choiceId: string, model: string, pinned: boolean) => {
    const list = (pins[choiceId] ?? []).filter((m) => m !== model);
    const next = { ...pins, [choiceId]: pinned ? [...list, model] : list };
    setPins(next);
    uiStateSet(PINS_KEY, next);
  };
  return { pins, pin };
}

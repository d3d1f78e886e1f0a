// The skills the composer's slash menu offers: read at the start and again whenever the menu
// opens, so new skills show up; the list read before stays while a new one is read.
import { useState } from 'react';

import { useRequest } from '../../lib/useRequest';
import { loadSkills, type ChatSkill } from './skills';

const NONE: ChatSkill[] = [];

export function useChatSkills(userId: string, projectId: string, menuOpen: boolean): ChatSkill[] {
  const place = `${userId}\u0000${projectId}`;
  // The place whose skills are in hand: with the menu closed they aren't read again.
  const [known, setKnown] = useState<string | null>(null);
  const key = menuOpen ? `${place}\u0000open` : known === place ? null : `${place}\u0000start`;
  const asked = useRequest(key, async () => ({ place, skills: await loadSkills(userId, projectId) }), { keep: true });
  const skills = asked.data?.skills ?? NONE;
  if (asked.data?.place === place && skills.length > 0 && known !== place) setKnown(place);
  return skills;
}

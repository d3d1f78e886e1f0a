// The composer's slash menu: open while the text is "/" and a word, its skills, the row picked
// and the keys that move through it.
import { useState, type KeyboardEvent } from 'react';

import { enterSends } from './composer';
import { skillMatches, slashQuery, type ChatSkill } from './skills';
import { useChatSkills } from './useChatSkills';

export function useSlashMenu({
  composer,
  setComposer,
  enabled,
  userId,
  projectId,
  focus,
  onSettings,
}: {
  composer: string;
  setComposer: (text: string) => void;
  /** The tab is shown and can send. */
  enabled: boolean;
  userId: string;
  projectId: string;
  focus: () => void;
  /** Opens the skills sheet. */
  onSettings: () => void;
}) {
  const [menuIndex, setMenuIndex] = useState(0);
  const [menuClosedAt, setMenuClosedAt] = useState<string | null>(null);
  const query = slashQuery(composer);
  const menuOpen = query !== null && enabled && menuClosedAt !== composer;
  const skills = useChatSkills(userId, projectId, menuOpen);
  const matches = menuOpen ? skillMatches(skills, query) : [];
  const index = Math.min(menuIndex, matches.length);

  const pick = (skill: ChatSkill) => {
    setComposer(`/${skill.name} `);
    setMenuIndex(0);
    focus();
  };

  /** Takes a key of the composer while the menu is open; true when it did. */
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>): boolean => {
    if (!menuOpen) return false;
    const rows = matches.length + 1;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setMenuIndex((index + (e.key === 'ArrowDown' ? 1 : rows - 1)) % rows);
      return true;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      setMenuClosedAt(composer);
      return true;
    }
    const picking = (e.key === 'Enter' && enterSends({ key: e.key, shiftKey: e.shiftKey, isComposing: e.nativeEvent.isComposing, keyCode: e.nativeEvent.keyCode })) || e.key === 'Tab';
    if (picking && matches.length > 0) {
      e.preventDefault();
      const skill = matches[index];
      if (skill !== undefined) pick(skill);
      else onSettings();
      return true;
    }
    return false;
  };

  return { query, menuOpen, skills, matches, index, pick, onKey, rewind: () => setMenuIndex(0) };
}

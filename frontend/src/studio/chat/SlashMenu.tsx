// The slash menu above the composer: the project's skills matching what follows "/", and the
// way to the skill settings.
import { useLingui } from '@lingui/react/macro';

import { cn } from '../../lib/cn';
import { originName, type ChatSkill } from './skills';

export interface SlashMenuProps {
  query: string;
  projectName: string;
  matches: readonly ChatSkill[];
  /** The highlighted row; `matches.length` is the settings entry. */
  index: number;
  onPick: (skill: ChatSkill) => void;
  onSettings: () => void;
}

export function SlashMenu({ query, projectName, matches, index, onPick, onSettings }: SlashMenuProps) {
  const { t } = useLingui();
  const q = query;
  const heading = q !== '' ? t`Skills matching “${q}”` : projectName !== '' ? t`Skills · ${projectName}` : t`Skills`;
  return (
    <div data-testid="slash-menu" className="mb-2 flex flex-col gap-0.5 rounded-lg border border-border bg-surface p-1.5 shadow-md">
      <p className="px-2 pt-0.5 text-[11.5px] font-medium text-faint">{heading}</p>
      {matches.length === 0 && (
        <div className="px-2 py-1 text-[12.5px]">
          <p>{t`No skill called “${q}”`}</p>
          <p className="text-muted">{t`Enter sends your message as you typed it.`}</p>
        </div>
      )}
      <ul role="listbox" aria-label={heading} className="flex flex-col">
        {matches.map((skill, i) => (
          <li
            key={`${skill.origin}:${skill.name}`}
            role="option"
            aria-selected={i === index}
            onMouseDown={(e) => {
              e.preventDefault();
              onPick(skill);
            }}
            className={cn('flex cursor-pointer items-center gap-2 rounded-md px-2 py-1 text-[13px]', i === index && 'bg-hover')}
          >
            <span className="font-medium">/{skill.name}</span>
            <span className="text-[11.5px] text-faint">{originName(skill.origin)}</span>
          </li>
        ))}
        <li
          role="option"
          aria-selected={index === matches.length}
          onMouseDown={(e) => {
            e.preventDefault();
            onSettings();
          }}
          className={cn('cursor-pointer rounded-md px-2 py-1 text-[12.5px] text-muted', index === matches.length && 'bg-hover')}
        >
          {t`Skills and instructions…`}
        </li>
      </ul>
      <p className="flex gap-3 px-2 text-[11px] text-faint">
        <span>
          <kbd className="font-sans">↑↓</kbd> {t`move`}
        </span>
        <span>
          <kbd className="font-sans">Enter</kbd> {t`choose`}
        </span>
        <span>
          <kbd className="font-sans">Esc</kbd> {t`close`}
        </span>
      </p>
    </div>
  );
}

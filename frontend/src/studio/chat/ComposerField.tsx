// The composer's text area, growing with its text up to a cap, with a skill's name marked under
// its letters.
import { useLingui } from '@lingui/react/macro';
import { useImperativeHandle, useLayoutEffect, useRef, type KeyboardEvent, type Ref } from 'react';

import { cn } from '../../lib/cn';
import { COMPOSER_MAX } from './composer';
import type { TypedSkill } from './skills';

const TEXTAREA_MAX_PX = 200;
// The text area and the mirror that marks a skill's name share these, so their letters line up.
const COMPOSER_TEXT = 'px-3 py-2.5 text-[14px] leading-[1.45]';

export interface ComposerHandle {
  focus: () => void;
}

export function ComposerField({
  handle,
  composer,
  typed,
  disabled,
  agentName,
  placeholder,
  onChange,
  onKeyDown,
}: {
  handle: Ref<ComposerHandle>;
  composer: string;
  typed: TypedSkill;
  disabled: boolean;
  agentName: string;
  placeholder: string;
  onChange: (text: string) => void;
  onKeyDown: (e: KeyboardEvent<HTMLTextAreaElement>) => void;
}) {
  const { t } = useLingui();
  const textarea = useRef<HTMLTextAreaElement>(null);
  const mirror = useRef<HTMLDivElement>(null);
  useImperativeHandle(handle, () => ({ focus: () => textarea.current?.focus() }), []);

  // Grows with its text up to its cap.
  useLayoutEffect(() => {
    const el = textarea.current;
    if (el === null) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, TEXTAREA_MAX_PX)}px`;
  }, [composer]);

  return (
    <div className="relative flex flex-col">
      {typed?.kind === 'skill' && (
        // Drawn under the transparent text area, letter for letter, to mark the skill's name.
        <div ref={mirror} aria-hidden data-testid="skill-mark" className={cn(COMPOSER_TEXT, 'pointer-events-none absolute inset-0 overflow-hidden whitespace-pre-wrap break-words text-transparent')}>
          {composer.slice(0, composer.indexOf('/'))}
          <mark className="rounded bg-accent-soft text-transparent">{`/${typed.skill.name}`}</mark>
          {composer.slice(composer.indexOf('/') + typed.skill.name.length + 1)}
        </div>
      )}
      <textarea
        ref={textarea}
        rows={1}
        value={composer}
        maxLength={COMPOSER_MAX}
        disabled={disabled}
        aria-label={t`Message ${agentName}`}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value.slice(0, COMPOSER_MAX))}
        onScroll={(e) => {
          if (mirror.current !== null) mirror.current.scrollTop = e.currentTarget.scrollTop;
        }}
        onKeyDown={onKeyDown}
        className={cn(COMPOSER_TEXT, 'relative max-h-[200px] min-h-[40px] resize-none bg-transparent outline-none placeholder:text-faint disabled:cursor-not-allowed')}
      />
    </div>
  );
}

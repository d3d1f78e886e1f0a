import type { HTMLAttributes } from 'react';

import { cn } from '../../lib/cn';

/** The first letters of the first two words, upper-cased; "?" when there are none. */
export function initialsOf(name: string): string {
  const words = name.split(/\s+/).filter((w) => w !== '');
  const letters = words
    .slice(0, 2)
    .map((w) => String.fromCodePoint(w.codePointAt(0) ?? 63))
    .join('')
    .toUpperCase();
  return letters === '' ? '?' : letters;
}

/** A stable hue (0–359) for an id. */
export function hueOf(id: string): number {
  let value = 7;
  for (const ch of id) value = (value * 31 + ch.charCodeAt(0)) % 360;
  return value;
}

export interface AvatarProps extends HTMLAttributes<HTMLSpanElement> {
  initials: string;
  hue?: number;
  size?: number;
}

export function Avatar({ initials, hue = 262, size = 24, className, style, ...rest }: AvatarProps) {
  return (
    <span
      aria-hidden
      data-slot="avatar"
      className={cn('inline-flex shrink-0 select-none items-center justify-center font-bold leading-none text-white', className)}
      style={{
        width: size,
        height: size,
        borderRadius: Math.round(size * 0.29),
        fontSize: Math.max(11, Math.round(size * 0.44)),
        background: `oklch(0.55 0.12 ${hue})`,
        ...style,
      }}
      {...rest}
    >
      {initials}
    </span>
  );
}

import { useId } from 'react';

import { cn } from '../../lib/cn';
import { LOGOS, logoKeyOf, type LogoKey } from './logos';

export interface BrandLogoProps {
  brand: LogoKey;
  size?: number;
  radius?: number;
  title?: string;
  className?: string;
  slot?: string;
}

/** An outside party's mark on a tile. */
export function BrandLogo({ brand, size = 24, radius, title, className, slot = 'brand-logo' }: BrandLogoProps) {
  const logo = LOGOS[brand];
  const uid = useId().replace(/[^a-zA-Z0-9_-]/g, '');
  // Gradients of several tiles on one page must not share ids.
  const markup = logo.markup.replace(/\$ID(\d+)/g, (_, n: string) => `logo${uid}-${n}`);
  const drawn = 'bleed' in logo && logo.bleed === true ? size : Math.round(size * 0.64);
  return (
    <span
      data-slot={slot}
      role={title === undefined ? undefined : 'img'}
      aria-label={title}
      aria-hidden={title === undefined ? true : undefined}
      className={cn(
        'inline-flex shrink-0 items-center justify-center overflow-hidden bg-surface text-text shadow-[inset_0_0_0_1px_var(--color-border-strong)]',
        className,
      )}
      style={{ width: size, height: size, borderRadius: radius ?? Math.round(size * 0.3) }}
    >
      <svg
        aria-hidden
        viewBox={logo.viewBox}
        width={drawn}
        height={drawn}
        dangerouslySetInnerHTML={{ __html: markup }}
      />
    </span>
  );
}

const PLATFORM_NAMES: Record<string, string> = {
  tiktok: 'TikTok',
  facebook: 'Facebook',
  threads: 'Threads',
  youtube: 'YouTube',
  x: 'X',
};

const PLATFORM_CODES: Record<string, string> = { tiktok: 'TT', facebook: 'FB', threads: 'TH', youtube: 'YT', x: 'X' };

export interface PlatformTileProps {
  platform: string;
  size?: 'md' | 'lg';
  title?: string;
}

/** A publishing platform's tile: its logo, or a short code when there is none. */
export function PlatformTile({ platform, size = 'md', title }: PlatformTileProps) {
  const key = logoKeyOf(platform);
  const pixels = size === 'lg' ? 36 : 24;
  const radius = size === 'lg' ? 10 : 6;
  if (key !== undefined) {
    return (
      <BrandLogo
        brand={key}
        size={pixels}
        radius={radius}
        title={title ?? PLATFORM_NAMES[key] ?? key}
        slot="platform-tile"
      />
    );
  }
  const code = PLATFORM_CODES[platform] ?? platform.slice(0, 2).toUpperCase();
  return (
    <span
      data-slot="platform-tile"
      role={title === undefined ? undefined : 'img'}
      aria-label={title}
      className="inline-flex shrink-0 items-center justify-center bg-sunk font-mono text-[11px] text-muted"
      style={{ width: pixels, height: pixels, borderRadius: radius }}
    >
      {code}
    </span>
  );
}

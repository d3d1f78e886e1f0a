// Small pieces that table cells are made of.
import type { ReactNode } from 'react';

import { BrandLogo } from '../ui/BrandLogo';
import { logoKeyOf } from '../ui/logos';

/** A dash for a missing value; the reason is read out instead of the dash. */
export function EmptyCell({ children }: { children?: ReactNode }) {
  return (
    <span data-slot="empty-cell" className="text-faint">
      <span aria-hidden>—</span>
      {children !== undefined && children !== null && children !== '' && <span className="sr-only">{children}</span>}
    </span>
  );
}

const present = (node: ReactNode) => node !== undefined && node !== null && node !== false && node !== '';

/**
 * A record's name with an optional thumbnail and a short aside. When room runs out the aside
 * gives way first: the name keeps its width until nothing of the aside is left.
 */
export function TitleCell({ thumb, title, meta }: { thumb?: ReactNode; title: ReactNode; meta?: ReactNode }) {
  return (
    <span data-slot="title-cell" className="flex min-w-0 items-center gap-2">
      {present(thumb) && <span className="flex shrink-0 items-center">{thumb}</span>}
      <span className="flex min-w-0 flex-1 items-center gap-1.5">
        <span className="max-w-full shrink-0 truncate font-medium">{title}</span>
        {present(meta) && <span className="min-w-0 truncate text-faint">· {meta}</span>}
      </span>
    </span>
  );
}

export interface PlatformTileItem {
  key: string;
  platform: string;
  title: string;
}

const TILE = 20;
const MAX_TILES = 4;

function SmallTile({ platform, title }: { platform: string; title: string }) {
  const logo = logoKeyOf(platform);
  if (logo !== undefined) return <BrandLogo brand={logo} size={TILE} title={title} slot="platform-tile" />;
  return (
    <span
      data-slot="platform-tile"
      role="img"
      aria-label={title}
      className="inline-flex shrink-0 items-center justify-center rounded-[6px] bg-sunk font-mono text-[11px] text-muted"
      style={{ width: TILE, height: TILE }}
    >
      <span aria-hidden>{platform.slice(0, 2).toUpperCase()}</span>
    </span>
  );
}

/** Up to four platform tiles; with more, three and a "+N" that names the rest on hover. */
export function PlatformTiles({ tiles }: { tiles: readonly PlatformTileItem[] }) {
  const crowded = tiles.length > MAX_TILES;
  const shown = crowded ? tiles.slice(0, MAX_TILES - 1) : tiles;
  const rest = crowded ? tiles.slice(MAX_TILES - 1) : [];
  return (
    <span data-slot="platform-tiles" className="inline-flex items-center gap-[3px] align-middle">
      {shown.map((tile) => (
        <SmallTile key={tile.key} platform={tile.platform} title={tile.title} />
      ))}
      {rest.length > 0 && (
        <span className="ml-0.5 font-mono text-xs text-faint" title={rest.map((tile) => tile.title).join(', ')}>
          +{rest.length}
        </span>
      )}
    </span>
  );
}

// An agent's tile (its program's mark) and its status badge.
import type { MessageDescriptor } from '@lingui/core';
import { msg } from '@lingui/core/macro';
import { useLingui } from '@lingui/react';
import {
  Circle,
  CircleAlert,
  CircleDashed,
  CircleDot,
  CirclePause,
  CirclePlay,
  CircleX,
  KeyRound,
  LoaderCircle,
  Sparkles,
  SquareTerminal,
  type LucideIcon,
} from 'lucide-react';

import { BrandLogo } from '../components/ui/BrandLogo';
import { logoKeyOf } from '../components/ui/logos';
import { cn } from '../lib/cn';
import type { AgentStatus } from './client';

export interface AgentTileProps {
  mono: string;
  name: string;
  /** Width and height in pixels. */
  size?: number;
  className?: string;
}

/** The mark of an agent's program: its logo, the product's sparkles, a terminal, or its letters. */
export function AgentTile({ mono, name, size = 18, className }: AgentTileProps) {
  const radius = Math.round(size * 0.3);
  const logo = mono === '' ? undefined : logoKeyOf(mono);
  if (logo !== undefined && mono !== 'OV' && mono !== '>_') {
    return (
      <span title={name} className="inline-flex shrink-0">
        <BrandLogo brand={logo} size={size} radius={radius} title={name} className={cn('ss-tile', className)} slot="agent-tile" />
      </span>
    );
  }
  const base = 'ss-tile inline-flex shrink-0 items-center justify-center bg-sunk text-muted';
  const style = { width: size, height: size, borderRadius: radius };
  if (mono === 'OV') {
    return (
      <span data-slot="agent-tile" data-tm="" role="img" aria-label={name} title={name} className={cn(base, 'bg-accent-soft text-accent', className)} style={style}>
        <Sparkles aria-hidden size={Math.round(0.6 * size)} />
      </span>
    );
  }
  if (mono === '' || mono === '>_') {
    return (
      <span data-slot="agent-tile" role="img" aria-label={name} title={name} className={cn(base, className)} style={style}>
        <SquareTerminal aria-hidden size={Math.round(0.64 * size)} />
      </span>
    );
  }
  return (
    <span
      data-slot="agent-tile"
      role="img"
      aria-label={name}
      title={name}
      className={cn(base, 'font-semibold leading-none', className)}
      style={{ ...style, fontSize: Math.max(11, Math.round(0.42 * size)) }}
    >
      <span aria-hidden>{mono}</span>
    </span>
  );
}

/** An agent's state as the badge shows it: the backend's statuses and the orvanta agent's own. */
export type BadgeStatus = AgentStatus;

export const STATUS_BADGES: Record<BadgeStatus, { icon: LucideIcon; label: MessageDescriptor; spins?: true; tone: string }> = {
  idle: { icon: Circle, label: msg`Idle`, tone: 'text-muted' },
  working: { icon: LoaderCircle, label: msg`Working`, spins: true, tone: 'text-accent' },
  interrupted: { icon: CircleAlert, label: msg`Stopped unexpectedly`, tone: 'text-warn' },
  no_provider: { icon: KeyRound, label: msg`Needs an AI provider`, tone: 'text-warn' },
  starting: { icon: LoaderCircle, label: msg`Starting…`, spins: true, tone: 'text-muted' },
  running: { icon: CirclePlay, label: msg`Running`, tone: 'text-accent' },
  waiting: { icon: CircleDot, label: msg`Waiting for you`, tone: 'text-warn' },
  shell: { icon: CircleDashed, label: msg`Shell · status unknown`, tone: 'text-muted' },
  stopped: { icon: CirclePause, label: msg`Not running`, tone: 'text-faint' },
  exited: { icon: CircleX, label: msg`Exited`, tone: 'text-muted' },
  crashed: { icon: CircleAlert, label: msg`Crashed`, tone: 'text-bad' },
};

export function isBadgeStatus(value: unknown): value is BadgeStatus {
  return typeof value === 'string' && Object.hasOwn(STATUS_BADGES, value);
}

export interface StatusBadgeProps {
  status: string;
  /** Show the label beside the icon; otherwise it is only read out. */
  showLabel?: boolean;
  iconSize?: number;
  className?: string;
}

/** An agent's status: an icon, with its label shown or only read out. */
export function StatusBadge({ status, showLabel = false, iconSize = 13, className }: StatusBadgeProps) {
  const { i18n } = useLingui();
  // A status this page doesn't know reads as not running rather than breaking the screen.
  const badge = STATUS_BADGES[isBadgeStatus(status) ? status : 'stopped'];
  const label = i18n._(badge.label);
  const Icon = badge.icon;
  return (
    <span data-s={status} title={label} className={cn('ss-st inline-flex items-center gap-1 text-[12px]', badge.tone, className)}>
      <Icon
        aria-hidden
        size={iconSize}
        className={cn('shrink-0', badge.spins === true && 'animate-spin motion-reduce:animate-none')}
      />
      {showLabel ? <span>{label}</span> : <span className="sr-only">{label}</span>}
    </span>
  );
}

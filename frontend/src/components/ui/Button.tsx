import type { ClassValue } from 'clsx';
import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';

import { cn } from '../../lib/cn';
import { Spinner } from './Spinner';

export type ButtonType = 'default' | 'outlined' | 'text';
export type ButtonColor = 'brand' | 'neutral' | 'error' | 'danger';
export type ButtonSize = 'large' | 'middle' | 'small';
export type ButtonShape = 'default' | 'round' | 'square';

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type' | 'color'> {
  type?: ButtonType;
  color?: ButtonColor;
  size?: ButtonSize;
  shape?: ButtonShape;
  block?: boolean;
  danger?: boolean;
  loading?: boolean;
  icon?: ReactNode;
  iconEnd?: ReactNode;
  htmlType?: 'button' | 'submit' | 'reset';
  ref?: Ref<HTMLButtonElement>;
}

// The button's classes by its variants, always in one order: the first screen's lists are looked up
// as written (lib/cn.ts), so a button's list must come out the same every time.
const BASE = [
  'relative inline-flex shrink-0 select-none items-center justify-center whitespace-nowrap border font-medium',
  'transition-colors duration-150 outline-none',
  'focus-visible:border-accent focus-visible:ring-[3px] focus-visible:ring-accent-soft',
  'disabled:pointer-events-none disabled:opacity-45',
];

const TYPES: Record<ButtonType, string> = {
  default: 'border-transparent bg-accent text-accent-fg hover:bg-accent-strong dark:disabled:bg-sunk dark:disabled:text-faint dark:disabled:opacity-100',
  outlined: 'border-border-strong bg-surface text-text shadow-xs hover:border-faint hover:bg-sunk',
  text: 'border-transparent bg-transparent text-muted hover:bg-hover hover:text-text',
};

const SIZES: Record<ButtonSize, string> = {
  large: 'h-10 gap-[7px] px-5 text-[15px]',
  middle: 'h-[34px] gap-[7px] px-3.5 text-sm',
  small: 'h-7 gap-1.5 px-2.5 text-[13px]',
};

const SHAPES: Record<ButtonShape, string> = {
  default: 'rounded-md',
  round: 'rounded-full',
  square: 'rounded-md px-0',
};

const DANGER: Record<ButtonType, string> = {
  default: 'bg-bad text-surface hover:bg-bad hover:opacity-90',
  outlined: 'text-bad',
  text: 'text-bad hover:bg-bad-soft hover:text-bad',
};

// A square button is as wide as it is high.
const SQUARE: Record<ButtonSize, string> = { large: 'w-10', middle: 'w-[34px]', small: 'w-7' };

interface ButtonLook {
  type: ButtonType;
  danger: boolean;
  size: ButtonSize;
  shape: ButtonShape;
  block: boolean;
}

function buttonClass({ type, danger, size, shape, block }: ButtonLook): ClassValue[] {
  return [BASE, TYPES[type], SIZES[size], SHAPES[shape], block && 'flex w-full', danger && DANGER[type], shape === 'square' && SQUARE[size]];
}

/** The page's button: primary, secondary (outlined) or ghost (text), with optional danger. */
export function Button({
  type = 'default',
  color = 'brand',
  size = 'middle',
  shape,
  block = false,
  danger = false,
  loading = false,
  icon,
  iconEnd,
  htmlType = 'button',
  disabled,
  className,
  children,
  ...rest
}: ButtonProps) {
  const hasChildren = children !== undefined && children !== null && children !== false && children !== '';
  // A button with nothing but a pictogram (or a spinner) is square unless asked otherwise.
  const resolvedShape: ButtonShape = shape ?? (!hasChildren && (icon !== undefined || loading) ? 'square' : 'default');
  const isDanger = danger || color === 'error' || color === 'danger';
  return (
    <button
      type={htmlType}
      disabled={disabled === true || loading}
      data-slot="button"
      className={cn(...buttonClass({ type, danger: isDanger, size, shape: resolvedShape, block }), className)}
      {...rest}
    >
      {loading ? <Spinner className={size === 'small' ? 'size-3.5' : 'size-4'} /> : icon}
      {children}
      {iconEnd}
    </button>
  );
}

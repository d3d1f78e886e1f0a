import { CircleAlert, CircleCheck, Info, TriangleAlert, type Icon } from '../../lib/icons';
import type { AriaRole, HTMLAttributes, ReactNode } from 'react';

import { cn } from '../../lib/cn';

export type NoticeTone = 'neutral' | 'ok' | 'warn' | 'bad' | 'info';

export interface NoticeProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title'> {
  tone?: NoticeTone;
  title?: ReactNode;
  icon?: boolean | ReactNode;
  action?: ReactNode;
  role?: AriaRole;
  children?: ReactNode;
}

const TONES: Record<NoticeTone, { box: string; icon: string; Icon: Icon }> = {
  neutral: { box: 'border border-border bg-surface', icon: 'text-faint', Icon: Info },
  ok: { box: 'bg-accent-soft', icon: 'text-accent', Icon: CircleCheck },
  warn: { box: 'bg-warn-soft', icon: 'text-warn', Icon: TriangleAlert },
  bad: { box: 'bg-bad-soft', icon: 'text-bad', Icon: CircleAlert },
  info: { box: 'bg-info-soft', icon: 'text-info', Icon: Info },
};

/** A boxed message; "bad" ones are announced as alerts, the others as status. */
export function Notice({ tone = 'neutral', title, icon = true, action, role, className, children, ...rest }: NoticeProps) {
  const style = TONES[tone];
  const shown =
    icon === false ? null : icon === true ? (
      <style.Icon aria-hidden strokeWidth={1.75} className={cn('mt-0.5 size-4 shrink-0', style.icon)} />
    ) : (
      icon
    );
  return (
    <div
      data-slot="notice"
      data-tone={tone}
      role={role ?? (tone === 'bad' ? 'alert' : 'status')}
      className={cn(
        'flex flex-wrap items-start gap-2.5 rounded-lg px-3.5 py-3 text-sm text-text min-[481px]:flex-nowrap',
        style.box,
        className,
      )}
      {...rest}
    >
      {shown}
      <div className="min-w-0 flex-1 [&>button]:mt-2 [&>button]:w-auto">
        {title !== undefined && title !== null && <div className="font-semibold">{title}</div>}
        {title !== undefined && title !== null ? <div className="text-muted">{children}</div> : children}
      </div>
      {action !== undefined && action !== null && (
        <div className={cn('shrink-0 max-[480px]:basis-full', shown !== null && 'max-[480px]:pl-[26px]')}>{action}</div>
      )}
    </div>
  );
}

export type AlertVariant = 'error' | 'warning' | 'info' | 'success' | 'brand' | 'default';

export interface AlertProps extends Omit<NoticeProps, 'tone'> {
  variant?: AlertVariant;
}

const ALERT_TONES: Record<AlertVariant, NoticeTone> = {
  error: 'bad',
  warning: 'warn',
  info: 'info',
  success: 'ok',
  brand: 'ok',
  default: 'neutral',
};

export function Alert({ variant = 'default', ...rest }: AlertProps) {
  return <Notice tone={ALERT_TONES[variant]} {...rest} />;
}

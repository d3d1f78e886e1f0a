// The overview's two lists: what needs the person now, and the publications coming up.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { ChevronRight } from 'lucide-react';
import type { ReactNode } from 'react';

import { platformName } from '../content/model/mediaTypes';
import { SurfaceCard, SurfaceCardRow } from '../components/ui/SurfaceCard';
import { Skeleton } from '../components/ui/Skeleton';
import { dateShort, formatFull, formatWhen } from '../i18n/time';
import { useAuthorizeOpener } from '../workspace/publishOpener';
import { MAX_NEEDS, type ComingItem, type NeedItem, type Section } from './overviewModel';

function ListFrame({ id, title, loading, empty, children }: { id: string; title: string; loading: boolean; empty: string | null; children: ReactNode }) {
  return (
    <section aria-labelledby={id} className="flex min-w-0 flex-col gap-3">
      <h2 id={id} className="text-base font-semibold">
        {title}
      </h2>
      {loading ? (
        <SurfaceCard className="flex flex-col gap-3 p-4">
          <Skeleton className="h-4 w-2/3" />
          <Skeleton className="h-4 w-1/2" />
          <Skeleton className="h-4 w-3/5" />
        </SurfaceCard>
      ) : empty !== null ? (
        <p className="rounded-xl border border-dashed border-border px-4 py-6 text-center text-sm text-muted">{empty}</p>
      ) : (
        <SurfaceCard>{children}</SurfaceCard>
      )}
    </section>
  );
}

function Row({ title, detail, action, onClick }: { title: string; detail?: string; action: string; onClick: () => void }) {
  return (
    <SurfaceCardRow onClick={onClick}>
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm font-medium text-text">{title}</span>
        {detail !== undefined && detail !== '' && <span className="block text-[13px] text-muted">{detail}</span>}
      </span>
      <span className="inline-flex shrink-0 items-center gap-0.5 text-[13px] font-medium text-accent">
        {action}
        <ChevronRight aria-hidden className="size-3.5" />
      </span>
    </SurfaceCardRow>
  );
}

function useNeedText() {
  const { t } = useLingui();
  const open = t({ message: 'Open', context: 'go to the section' });
  return (item: NeedItem): { title: string; detail?: string; action: string } => {
    switch (item.kind) {
      case 'site': {
        const sitePending = item.pending;
        const siteFromText = item.from === null ? '' : dateShort(item.from);
        return {
          title: plural(sitePending, { one: '# site change waits for you', other: '# site changes wait for you' }),
          detail: item.from === null ? t`Visibility` : t`Visibility · from the audit on ${siteFromText}`,
          action: open,
        };
      }
      case 'authorize': {
        const platform = platformName(item.provider);
        const name = item.name;
        return item.again
          ? { title: t`Authorize ${platform} again on this computer · ${name}`, action: t`Authorize again` }
          : { title: t`Authorize ${platform} on this computer · ${name}`, action: t`Authorize` };
      }
      case 'draft': {
        const updated = formatWhen(item.updatedAt);
        return { title: item.title, detail: t`Draft · not published yet · updated ${updated}`, action: open };
      }
      case 'reschedule': {
        const title = item.title;
        return { title: t`Needs rescheduling · ${title}`, action: open };
      }
      case 'attention': {
        const channels = item.channels.join(', ');
        return { title: item.title, detail: item.channels.length > 0 ? t`${channels} needs attention` : t`A channel needs attention`, action: open };
      }
      case 'reconnect': {
        const channel = `${platformName(item.provider)} · ${item.name}`;
        return { title: t`${channel} needs reconnecting`, detail: t`Reconnect it in Channels to keep posting`, action: open };
      }
    }
  };
}

export function NeedsList({ items, loading, onSection }: { items: NeedItem[]; loading: boolean; onSection: (section: Section) => boolean }) {
  const { t } = useLingui();
  const text = useNeedText();
  const authorize = useAuthorizeOpener();
  // An authorization starts right here when the channel sheets are at hand, else in Channels.
  const act = (item: NeedItem) => {
    if (item.kind === 'authorize' && authorize !== null) authorize(item.connection, item.destination);
    else onSection(item.to);
  };
  return (
    <ListFrame id="overview-needs" title={t`Needs you`} loading={loading} empty={items.length === 0 ? t`Nothing waiting on you.` : null}>
      <ul data-testid="needs-you">
        {items.slice(0, MAX_NEEDS).map((item) => {
          const shown = text(item);
          return (
            <li key={item.key} data-kind={item.kind} className="[&+&]:border-t [&+&]:border-border">
              <Row {...shown} onClick={() => act(item)} />
            </li>
          );
        })}
      </ul>
    </ListFrame>
  );
}

export function ComingUpList({ items, loading, onSection }: { items: ComingItem[]; loading: boolean; onSection: (section: Section) => boolean }) {
  const { t } = useLingui();
  const open = t({ message: 'Open', context: 'go to the section' });
  return (
    <ListFrame
      id="overview-coming"
      title={t`Coming up`}
      loading={loading}
      empty={items.length === 0 ? t`Nothing coming up. Posts on their way appear here.` : null}
    >
      <ul data-testid="coming-up">
        {items.map((item) => {
          let title: string;
          let detail: string;
          if (item.kind === 'running') {
            title = `${platformName(item.provider)} · ${item.title}`;
            detail = item.passed ? t`Its time passed. Open Publishing to check what happened.` : '';
          } else {
            title = item.title;
            const when = item.dueAt === null ? '' : formatWhen(item.dueAt, { clock: true, zone: item.timeZone || undefined });
            detail = [when, item.providers.map(platformName).join(', ')].filter((s) => s !== '').join(' · ');
          }
          const full = item.kind === 'due' && item.dueAt !== null ? formatFull(item.dueAt, item.timeZone || undefined) : undefined;
          return (
            <li key={item.key} title={full} className="[&+&]:border-t [&+&]:border-border">
              <Row title={title} detail={detail} action={open} onClick={() => onSection('publishing')} />
            </li>
          );
        })}
      </ul>
    </ListFrame>
  );
}

// The "AI providers" tab of Account & settings: what does the agent's work and makes images, the
// providers on this computer and their state, and the ways to add one.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';
import { useLingui } from '@lingui/react/macro';
import { Bot, Clapperboard, Image as ImageIcon, MoreHorizontal, Plus } from 'lucide-react';
import { useEffect, useMemo, type ReactNode } from 'react';

import { DataTable, useDataTable, type DataColumn } from '../components/table/DataTable';
import { BADGE_TONE_RANK } from '../components/table/tableLayout';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { MenuButton, type MenuItem } from '../components/ui/MenuButton';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { isDesktop } from '../lib/ipc';
import { useRequest } from '../lib/useRequest';
import { cn } from '../lib/cn';
import {
  providersApi,
  providerStore,
  useAgentChoices,
  useProviderList,
  type ProviderList,
  type ProviderRecord,
  type RoleName,
} from './client';
import { CapabilityChips, ProviderMono, UnofficialBadge } from './ProviderBadges';
import { useProviderSheets, type ProviderSheets } from './sheets';
import {
  catalogRow,
  howText,
  isSignIn,
  logoEntry,
  problemText,
  ROLE_ORDER,
  roleText,
  roleTitle,
  signInRow,
  statusText,
  storeName,
  toneOf,
} from './texts';

const ROLE_ICONS: Record<RoleName, typeof Bot> = { agent: Bot, image: ImageIcon, media: Clapperboard };

/** The found ids of detection; null while it runs. A failed detection found nothing. */
function useDetected(): readonly string[] | null {
  const { data } = useRequest('providers-detect', () =>
    providersApi.detect().then(
      (answer) => (Array.isArray(answer?.found) ? answer.found : []),
      () => [],
    ),
  );
  return data ?? null;
}

export function ProvidersTab() {
  const { t } = useLingui();
  if (!isDesktop()) {
    return (
      <Notice tone="info" title={t`AI providers are set up in the desktop app`}>
        {t`Keys stay on the computer that uses them. Open the orvanta desktop app to add one.`}
      </Notice>
    );
  }
  return <ProvidersPanel />;
}

function ProvidersPanel() {
  const { t } = useLingui();
  const { list, error } = useProviderList();
  const detected = useDetected();
  const sheets = useProviderSheets();
  useEffect(() => {
    void providerStore.refresh();
  }, []);

  if (list === null) {
    if (error !== '') {
      return (
        <Notice
          tone="bad"
          action={
            <Button type="outlined" size="small" onClick={() => void providerStore.refresh()}>
              {t`Retry`}
            </Button>
          }
        >
          {t`Couldn’t read the AI providers on this computer: ${error}`}
        </Notice>
      );
    }
    return (
      <div role="status" aria-label={t`Loading…`} className="flex flex-col gap-3">
        <Skeleton className="h-4 w-[60%]" />
        <Skeleton className="h-4 w-[80%]" />
        <Skeleton className="h-4 w-[45%]" />
      </div>
    );
  }

  const empty = list.providers.length === 0;
  const store = storeName(list);
  return (
    <div className="flex flex-col gap-6" data-providers-tab>
      {error !== '' && <Notice tone="bad">{error}</Notice>}
      <ProblemBanner list={list} sheets={sheets} />
      {empty && <EmptyState list={list} detected={detected} sheets={sheets} />}
      <section aria-labelledby="providers-roles" className="flex flex-col gap-2">
        <div>
          <h2 id="providers-roles" className="text-base font-semibold">
            {t`Used for`}
          </h2>
          <p className="text-sm text-muted">{t`What each provider does for you`}</p>
        </div>
        <div className="divide-y divide-border rounded-xl border border-border bg-surface">
          {(empty ? ROLE_ORDER.filter((r) => r !== 'media') : ROLE_ORDER).map((role) => (
            <RoleRow key={role} role={role} list={list} onOpen={() => sheets.openRole(role)} />
          ))}
        </div>
      </section>
      {!empty && (
        <section aria-labelledby="providers-list" className="flex flex-col gap-2">
          <div className="flex flex-wrap items-end gap-2">
            <div className="min-w-0 flex-1">
              <h2 id="providers-list" className="text-base font-semibold">
                {t`Providers`}
              </h2>
              <p className="text-sm text-muted">{t`On this computer only`}</p>
            </div>
            <Button icon={<Plus aria-hidden className="size-4" />} onClick={() => sheets.openAdd(detected ?? [])}>
              {t`Add provider…`}
            </Button>
          </div>
          <ProvidersTable list={list} sheets={sheets} />
        </section>
      )}
      <p className="text-[13px] text-muted">
        {list.providers.some(isSignIn)
          ? t`Keys and sign-ins are kept in ${store} on this computer. They never reach orvanta’s servers, session folders or the agents’ terminals. orvanta doesn’t meter or resell AI usage; each provider bills you directly.`
          : t`Keys are kept in ${store} on this computer. They never reach orvanta’s servers, session folders or the agents’ terminals. orvanta doesn’t meter or resell AI usage; each provider bills you directly.`}
      </p>
    </div>
  );
}

function ProblemBanner({ list, sheets }: { list: ProviderList; sheets: ProviderSheets }) {
  const { t } = useLingui();
  for (const role of ['image', 'agent'] as const) {
    const id = list.roles[role]?.provider;
    const record = list.providers.find((p) => p.id === id);
    if (record === undefined || record.status !== 'bad') continue;
    const brokenRole = roleTitle(role);
    const brokenName = record.name;
    const said = record.lastError?.message ?? t`${brokenName} rejected the saved key.`;
    return (
      <Notice
        tone="bad"
        title={t`${brokenRole} can’t run`}
        action={
          <Button type="outlined" size="small" onClick={() => sheets.openDetails(record.id)}>
            {record.kind === 'codex' ? t`Check Codex…` : t`Replace key…`}
          </Button>
        }
      >
        {role === 'image' ? `${said} ${t`Agents asking for images get this error until you fix it or choose another provider.`}` : said}
      </Notice>
    );
  }
  return null;
}

function Card({ title, status, badge, children, action }: { title: ReactNode; status?: ReactNode; badge?: ReactNode; children?: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex flex-col gap-2 rounded-xl border border-border bg-surface p-4">
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="text-sm font-semibold">{title}</h3>
        {badge}
      </div>
      {status !== undefined && <p className="text-[13px] text-muted">{status}</p>}
      <div className="text-sm">{children}</div>
      {action !== undefined && <div className="flex flex-wrap items-center gap-2 pt-1">{action}</div>}
    </div>
  );
}

export function PlanSignInCard({ hint, sheets, detected }: { hint: string; sheets: ProviderSheets; detected: readonly string[] | null }) {
  const { t } = useLingui();
  const { signIns } = useAgentChoices();
  if (signIns.length === 0) return null;
  return (
    <Card
      title={t`Sign in with a plan you have`}
      status={hint}
      action={
        <>
          {signIns.slice(0, 2).map((row, i) => {
            const name = row.name;
            return (
              <span key={row.id} className="inline-flex items-center gap-1.5">
                <Button type={i === 0 ? 'default' : 'outlined'} onClick={() => sheets.openSignIn(row.id, row.name)}>
                  {t`Sign in with ${name}`}
                </Button>
                {row.unofficial && <UnofficialBadge />}
              </span>
            );
          })}
          {signIns.length > 2 && (
            <Button type="text" onClick={() => sheets.openAdd(detected ?? [])}>
              {t`More…`}
            </Button>
          )}
        </>
      }
    />
  );
}

function EmptyState({ list, detected, sheets }: { list: ProviderList; detected: readonly string[] | null; sheets: ProviderSheets }) {
  const { t } = useLingui();
  const codexFound = detected?.includes('codex') === true;
  const moreKeys = list.catalog.length - 6;
  return (
    <section aria-labelledby="providers-empty" className="flex flex-col gap-3">
      <div>
        <h2 id="providers-empty" className="text-base font-semibold">
          {t`Add the AI providers orvanta can use for you`}
        </h2>
        <p className="text-sm text-muted">
          {t`Two roles to fill: agent work for the orvanta agent, and image generation for any agent in a session. One account can cover both. You don’t need either to use agent CLIs in Sessions; they keep their own sign-in.`}
        </p>
      </div>
      <PlanSignInCard
        hint={t`The fastest start · opens the provider’s page in your browser · no API key needed · agent work only`}
        sheets={sheets}
        detected={detected}
      />
      <div className="grid gap-3 sm:grid-cols-2">
        <Card
          title={t`Use your Codex account`}
          status={detected === null ? t`Looking for the Codex CLI…` : codexFound ? t`Found on this computer` : t`The Codex CLI isn’t on this computer`}
          badge={codexFound ? <Badge tone="ok">{t`Covers both`}</Badge> : undefined}
          action={
            <Button type="outlined" color="neutral" disabled={!codexFound} onClick={() => sheets.openCodex(false)}>
              {t`Use Codex…`}
            </Button>
          }
        >
          {t`orvanta asks the Codex CLI to do the work, so your ChatGPT sign-in stays with Codex. Usage counts against your ChatGPT plan.`}
        </Card>
        <Card
          title={t`Add an API key`}
          status={t`OpenAI, Anthropic, Google, DeepSeek, Z.ai, OpenRouter and ${moreKeys} more, or your own endpoint`}
          action={<Button onClick={() => sheets.openAdd(detected ?? [])}>{t`Add provider…`}</Button>}
        >
          {t`Billed per request by the provider. Mix them: one for agent work, another for images.`}
        </Card>
      </div>
    </section>
  );
}

function RoleRow({ role, list, onOpen }: { role: RoleName; list: ProviderList; onOpen: () => void }) {
  const { t } = useLingui();
  const entry = list.roles[role];
  const record = entry === undefined ? undefined : list.providers.find((p) => p.id === entry.provider);
  const Icon = ROLE_ICONS[role];
  const bad = record?.status === 'bad';
  let body: ReactNode;
  if (record === undefined) {
    const someone = list.providers.some((p) => p.can.includes(role));
    body = <span className="text-sm text-muted">{role === 'media' ? t`Not set up · optional` : someone ? t`Not chosen` : t`No provider yet`}</span>;
  } else {
    const how = howText(record, list).split(' · ')[0] ?? '';
    let detail: string;
    if (bad) detail = record.lastError?.kind === 'signed_out' ? t`Can’t run · signed out` : t`Can’t run · key rejected`;
    else {
      detail = entry?.model ?? (record.kind === 'codex' ? t`Codex default model` : t`Default model`);
      if (role === 'image') detail += ` · ${entry?.shape ?? '9:16'}`;
      const earlier = ROLE_ORDER.filter((other) => other < role && list.roles[other]?.provider === record.id);
      if (earlier.length > 0) detail += ` · ${t`same account as above`}`;
    }
    body = (
      <span className="flex min-w-0 items-center gap-2">
        <ProviderMono mono={logoEntry(record, list)?.mono} size={24} />
        <span className="min-w-0">
          <span className="block truncate text-sm font-medium">{`${record.name} · ${how}`}</span>
          <span className={cn('block truncate text-[13px]', bad ? 'text-bad' : 'text-muted')}>{detail}</span>
        </span>
      </span>
    );
  }
  const media = role === 'media';
  return (
    <div className="flex flex-wrap items-center gap-3 px-4 py-3" data-role-row={role}>
      <Icon aria-hidden className={cn('size-5 shrink-0', bad ? 'text-bad' : 'text-muted')} />
      <div className="min-w-0 flex-1 basis-56">
        <div className="text-sm font-semibold">{roleTitle(role)}</div>
        <div className="text-[13px] text-muted">{roleText(role)}</div>
      </div>
      <div className="min-w-0 flex-1 basis-56">{body}</div>
      <span title={media ? t`No provider here makes video or speech yet` : undefined}>
        <Button type="outlined" color="neutral" size="small" disabled={media} aria-label={`${record === undefined ? t`Choose…` : t`Change`} ${roleTitle(role)}`} onClick={onOpen}>
          {record === undefined ? t`Choose…` : t`Change`}
        </Button>
      </span>
    </div>
  );
}

const HEADERS: Record<string, MessageDescriptor> = {
  provider: msg`Provider`,
  can: msg`Can do`,
  used: msg`Used for`,
  status: msg`Status`,
  actions: msg`Actions`,
};

function ProvidersTable({ list, sheets }: { list: ProviderList; sheets: ProviderSheets }) {
  const { t, i18n } = useLingui();
  const columns = useMemo<DataColumn<ProviderRecord>[]>(
    () => [
      {
        id: 'provider',
        header: i18n._(HEADERS.provider!),
        accessorFn: (row) => row.name.toLowerCase(),
        meta: { kind: 'title', fill: true, min: 180, sortable: true },
        cell: ({ row }) => {
          const record = row.original;
          const signIn = isSignIn(record) ? signInRow(list, record.kind) : undefined;
          return (
            <span className="inline-flex max-w-full items-center gap-2" title={howText(record, list)}>
              <ProviderMono mono={logoEntry(record, list)?.mono} size={22} />
              <span className="truncate">{record.name}</span>
              {signIn?.unofficial === true && <UnofficialBadge />}
            </span>
          );
        },
      },
      {
        id: 'can',
        header: i18n._(HEADERS.can!),
        meta: { width: 170, min: 120 },
        cell: ({ row }) => (
          <CapabilityChips can={row.original.can} later={isSignIn(row.original) ? [] : (catalogRow(list, row.original.kind)?.later ?? [])} />
        ),
      },
      {
        id: 'used',
        header: i18n._(HEADERS.used!),
        meta: { width: 170, min: 110 },
        cell: ({ row }) => (row.original.usedFor.length > 0 ? row.original.usedFor.map(roleTitle).join(', ') : t`Not used`),
      },
      {
        id: 'status',
        header: i18n._(HEADERS.status!),
        meta: { kind: 'badge', width: 180, min: 110, sortable: true, sortValue: (row) => BADGE_TONE_RANK[toneOf(row)] },
        cell: ({ row }) => {
          const problem = problemText(row.original);
          return <Badge tone={toneOf(row.original)}>{problem !== '' ? problem : statusText(row.original)}</Badge>;
        },
      },
      {
        id: 'actions',
        header: i18n._(HEADERS.actions!),
        meta: { kind: 'action', width: 76, label: i18n._(HEADERS.actions!) },
        cell: ({ row }) => <RowMenu record={row.original} sheets={sheets} />,
      },
    ],
    // The columns' texts follow the active language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [i18n, i18n.locale, list, sheets, t],
  );
  const dense = useDataTable<ProviderRecord>('providers.list', columns, {
    data: list.providers,
    getRowId: (row) => row.id,
    onOpen: (row) => sheets.openDetails(row.id),
    sortable: true,
  });
  return <DataTable dense={dense} label={t`AI providers on this computer`} state={{ empty: t`No providers yet.` }} />;
}

function RowMenu({ record, sheets }: { record: ProviderRecord; sheets: ProviderSheets }) {
  const { t } = useLingui();
  const name = record.name;
  const items: MenuItem[] = [{ key: 'details', label: t`Details`, onSelect: () => sheets.openDetails(record.id) }];
  if (isSignIn(record)) {
    items.push(
      { key: 'signin', label: t`Sign in again`, onSelect: () => sheets.openSignIn(record.kind, record.name) },
      { key: 'signout', label: t`Sign out…`, danger: true, onSelect: () => sheets.openSignOut(record) },
    );
  } else {
    if (record.kind !== 'codex') {
      items.push({
        key: 'retest',
        label: t`Test again`,
        onSelect: () => {
          providersApi.retest(record.id).then(
            (answer) => {
              providerStore.set(answer.list);
              if (!answer.ok) sheets.openDetails(record.id);
            },
            // The details sheet shows the failed call's reason when retested there.
            () => sheets.openDetails(record.id),
          );
        },
      });
    }
    items.push({ key: 'remove', label: t`Remove…`, danger: true, onSelect: () => sheets.openRemove(record) });
  }
  return <MenuButton ariaLabel={t`More for ${name}`} title={t`More for ${name}`} icon={<MoreHorizontal aria-hidden className="size-4" />} items={items} />;
}

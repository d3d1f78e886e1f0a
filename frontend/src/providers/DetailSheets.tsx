// The sheets of a provider the person has: the details of a key-based provider and of a plan
// sign-in, and the confirmations of removal and sign-out with their results.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Input } from '../components/form/Input';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { useAction } from '../lib/useAction';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { providerErrorText, providersApi, providerStore, useProviderList, type ProviderRecord, type RemoveAnswer } from './client';
import { InfoRow, InfoTable } from './InfoTable';
import { CapabilityChips, ProviderMono, UnofficialBadge } from './ProviderBadges';
import { useProviderSheets } from './sheets';
import {
  catalogRow,
  dateText,
  failureText,
  howText,
  isSignIn,
  logoEntry,
  problemText,
  removedText,
  roleTitle,
  signedOutText,
  signInOwner,
  signInRow,
  storeName,
  timeText,
  unofficialNote,
} from './texts';

function Gone({ text }: { text: string }) {
  return (
    <div className="p-5">
      <p data-panel-focus tabIndex={-1} className="text-sm outline-none">
        {text}
      </p>
    </div>
  );
}

function UsedForRow({ record }: { record: ProviderRecord }) {
  const { t } = useLingui();
  return (
    <InfoRow label={t`Used for`} note={record.usedFor.length > 0 ? t`Set in “Used for”` : undefined}>
      {record.usedFor.length > 0 ? record.usedFor.map(roleTitle).join(', ') : t`Not used`}
    </InfoRow>
  );
}

type Outcome = { tone: 'ok' | 'bad'; text: string } | null;

export function KeyDetailsSheet({ panelId, recordId }: { panelId: string; recordId: string }) {
  const { t } = useLingui();
  const { list } = useProviderList();
  const sheets = useProviderSheets();
  const [task, setTask] = useState<'retest' | 'replace'>('retest');
  const [checked, setChecked] = useState<Outcome>(null);
  const [newKey, setNewKey] = useState('');
  const [keyError, setKeyError] = useState('');
  // Tests the key in place, or a new key that replaces it only once it passes.
  const check = useAction(async (which: 'retest' | 'replace', key: string) => {
    setTask(which);
    setChecked(null);
    if (which === 'retest') {
      const answer = await providersApi.retest(recordId);
      providerStore.set(answer.list);
      setChecked(answer.ok ? { tone: 'ok', text: t`Works · checked just now` } : { tone: 'bad', text: failureText(answer.failure, t`The test failed.`) });
      return;
    }
    const answer = await providersApi.replace(recordId, key);
    providerStore.set(answer.list);
    setChecked(
      answer.ok
        ? { tone: 'ok', text: t`Replaced · the new key works` }
        : { tone: 'bad', text: `${failureText(answer.failure, t`The new key failed the test.`)} ${t`The old key is still in place.`}` },
    );
  });
  const running = check.busy ? task : null;
  const outcome: Outcome = check.error !== null ? { tone: 'bad', text: providerErrorText(check.error) } : checked;
  const record = list?.providers.find((p) => p.id === recordId);
  if (record === undefined) return <Gone text={t`This provider was removed.`} />;

  const row = catalogRow(list, record.kind);
  const kindLabel = record.kind === 'custom' ? t`Custom endpoint` : row?.needsKey !== false ? t`API key` : row.how;
  const addedOn = dateText(record.addedAt);
  const problem = problemText(record);
  const store = storeName(list) ?? '';
  let below: string;
  if (problem !== '' && record.lastError !== null) below = record.lastError.message;
  else if (record.testedAt !== null) {
    const date = dateText(record.testedAt);
    const time = timeText(record.testedAt);
    const count = record.models.length;
    below = count > 0 ? t`Tested ${date}, ${time} · listed ${count} models` : t`Tested ${date}, ${time}`;
  } else below = t`Test it to check the key and list models.`;
  const canReplace = row?.needsKey === true || (record.last4 !== null && record.last4 !== '');

  const retest = async () => {
    if (running !== null) return;
    await check.run('retest', '');
  };

  const replace = async () => {
    if (running !== null) return;
    if (newKey.trim() === '') {
      setKeyError(t`Paste the new key.`);
      return;
    }
    setKeyError('');
    const key = newKey;
    setNewKey('');
    await check.run('replace', key);
  };

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <div className="flex items-center gap-3">
          <ProviderMono mono={logoEntry(record, list)?.mono} size={36} />
          <div className="min-w-0">
            <h3 data-panel-focus tabIndex={-1} className="truncate text-base font-semibold outline-none">
              {record.name}
            </h3>
            <p className="text-[13px] text-muted">{t`${kindLabel} · added ${addedOn}`}</p>
          </div>
        </div>
        <div className="rounded-lg border border-border px-4 py-3" data-provider-state>
          <p className={problem !== '' ? 'text-sm font-semibold text-bad' : 'text-sm font-semibold'}>
            {problem !== '' ? problem : record.status === 'untested' ? t`Not tested yet` : t`Works`}
          </p>
          <p className="text-[13px] text-muted">{below}</p>
        </div>
        <InfoTable>
          {record.last4 !== null && record.last4 !== '' && (
            <InfoRow label={t`Key`} note={t`Only the last four characters are ever shown`}>
              {`…${record.last4}`}
            </InfoRow>
          )}
          <InfoRow label={t`Connects to`} note={record.kind === 'custom' ? t`Set when you added it` : t`From orvanta’s provider catalog`}>
            {record.connectsTo !== '' ? record.connectsTo : '—'}
          </InfoRow>
          <InfoRow label={t`Stored`} note={t`This computer only · not synced`}>
            {record.last4 !== null && record.last4 !== '' ? store : t`No key`}
          </InfoRow>
          <InfoRow label={t`Can do`}>
            <CapabilityChips can={record.can} later={row?.later ?? []} />
          </InfoRow>
          <UsedForRow record={record} />
        </InfoTable>
        {outcome !== null && <Notice tone={outcome.tone}>{outcome.text}</Notice>}
        {canReplace && (
          <section className="flex flex-col gap-2">
            <h4 className="text-sm font-semibold">{t`Replace key`}</h4>
            <Input
              id={`${panelId}-new-key`}
              type="password"
              autoComplete="off"
              spellCheck={false}
              label={t`New API key`}
              placeholder={t`Paste a new key`}
              value={newKey}
              error={keyError}
              description={t`The old key is kept until the new one passes the test.`}
              onChange={(e) => {
                setNewKey(e.target.value);
                setKeyError('');
              }}
            />
            <div>
              <Button type="outlined" color="neutral" loading={running === 'replace'} disabled={running !== null} onClick={() => void replace()}>
                {t`Test and replace`}
              </Button>
            </div>
          </section>
        )}
      </div>
      <SheetFooter>
        <Button loading={running === 'retest'} disabled={running !== null} onClick={() => void retest()}>
          {t`Test again`}
        </Button>
        <Button type="text" danger className="ml-auto" disabled={running !== null} onClick={() => sheets.openRemove(record, panelId)}>
          {t`Remove…`}
        </Button>
      </SheetFooter>
    </div>
  );
}

export function SignInDetailsSheet({ panelId, recordId }: { panelId: string; recordId: string }) {
  const { t } = useLingui();
  const { list } = useProviderList();
  const sheets = useProviderSheets();
  const record = list?.providers.find((p) => p.id === recordId);
  if (record === undefined) return <Gone text={t`This sign-in was removed.`} />;
  const row = signInRow(list, record.kind);
  const addedOn = dateText(record.addedAt);
  const via = howText(record, list);
  const note = row === undefined ? '' : unofficialNote(row);
  const planHost = row?.host !== undefined && row.host !== '' ? row.host : record.name;
  const name = record.name;
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <div className="flex items-center gap-3">
          <ProviderMono mono={logoEntry(record, list)?.mono} size={36} />
          <div className="min-w-0">
            <h3 data-panel-focus tabIndex={-1} className="flex items-center gap-1.5 text-base font-semibold outline-none">
              <span className="truncate">{record.name}</span>
              {row?.unofficial === true && <UnofficialBadge />}
            </h3>
            <p className="text-[13px] text-muted">{t`Sign-in · signed in ${addedOn}`}</p>
          </div>
        </div>
        <div className="rounded-lg border border-border px-4 py-3">
          <p className="text-sm font-semibold">{t`Signed in`}</p>
          <p className="text-[13px] text-muted">{t`${via} · renewed automatically when it’s used`}</p>
        </div>
        {note !== '' && (
          <Notice tone="warn" title={t`Unofficial sign-in`}>
            {note}
          </Notice>
        )}
        <InfoTable>
          <InfoRow label={t`Sign-in`} note={t`orvanta never shows or exports the token`}>
            {t`Your plan on ${planHost}`}
          </InfoRow>
          <InfoRow label={t`Connects to`} note={t`Through pi’s ${name} sign-in`}>
            {record.connectsTo !== '' ? record.connectsTo : row?.host !== undefined && row.host !== '' ? row.host : '—'}
          </InfoRow>
          <InfoRow label={t`Stored`} note={t`This computer only · not synced`}>
            {storeName(list)}
          </InfoRow>
          <InfoRow label={t`Can do`}>
            <CapabilityChips can={record.can} />
          </InfoRow>
          <UsedForRow record={record} />
        </InfoTable>
        <p className="text-[13px] text-muted">
          {t`There is no Test again: a sign-in is checked when the orvanta agent uses it. If it stops working, the agent’s tab says so and Sign in again fixes it.`}
        </p>
      </div>
      <SheetFooter>
        <Button onClick={() => sheets.openSignIn(record.kind, record.name, panelId)}>{t`Sign in again`}</Button>
        <Button type="text" danger className="ml-auto" onClick={() => sheets.openSignOut(record, panelId)}>
          {t`Sign out…`}
        </Button>
      </SheetFooter>
    </div>
  );
}

function Result({ title, text }: { title: string; text: string }) {
  const { t } = useLingui();
  const { closeAll } = useProjectPanels();
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-2 p-5" role="status">
        <h3 data-panel-focus tabIndex={-1} className="text-base font-semibold outline-none">
          {title}
        </h3>
        <p className="text-sm">{text}</p>
      </div>
      <SheetFooter>
        <Button onClick={closeAll}>{t`Done`}</Button>
      </SheetFooter>
    </div>
  );
}

export function RemoveSheet({ panelId, record }: { panelId: string; record: ProviderRecord }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { list } = useProviderList();
  const [done, setDone] = useState<RemoveAnswer | null>(null);
  const remove = useAction(async () => {
    const answer = await providersApi.remove(record.id);
    providerStore.set(answer.list);
    setDone(answer);
  });
  const busy = remove.busy;
  const error = remove.error !== null ? providerErrorText(remove.error) : '';
  if (done !== null) return <Result title={t`Removed`} text={removedText(record.name, done.cleared, done.cancelled ?? 0)} />;
  const store = storeName(list) ?? '';
  const name = record.name;
  const hasKey = record.last4 !== null && record.last4 !== '';

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <p data-panel-focus tabIndex={-1} className="text-sm outline-none">
          {record.kind === 'codex'
            ? t`orvanta stops using the Codex CLI. Codex itself stays installed and signed in.`
            : hasKey
              ? t`The key is deleted from this computer. This can’t be undone; you’d paste it again to add it back.`
              : t`It is removed from orvanta on this computer.`}
        </p>
        <InfoTable>
          {hasKey && <InfoRow label={t`Key`}>{t`Deleted from ${store}`}</InfoRow>}
          {record.usedFor.map((role) => (
            <InfoRow key={role} label={roleTitle(role)}>
              {role === 'image' ? t`No provider · agents asking for images get an error until you choose one` : t`No provider`}
            </InfoRow>
          ))}
          <InfoRow label={t`Running now`}>{t`Image requests on it are cancelled`}</InfoRow>
          <InfoRow label={t`Saved images`}>{t`Stay in their projects`}</InfoRow>
        </InfoTable>
        {hasKey && <p className="text-[13px] text-muted">{t`Removing it here doesn’t revoke it at ${name}. If the key may have leaked, revoke it in your ${name} dashboard too.`}</p>}
        {error !== '' && <Notice tone="bad">{error}</Notice>}
      </div>
      <SheetFooter>
        <Button danger loading={busy} onClick={() => void remove.run()}>
          {t`Remove provider`}
        </Button>
        <Button type="outlined" color="neutral" disabled={busy} onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

export function SignOutSheet({ panelId, record }: { panelId: string; record: ProviderRecord }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { list } = useProviderList();
  const [done, setDone] = useState<RemoveAnswer | null>(null);
  const signOut = useAction(async () => {
    const answer = await providersApi.signOut(record.id);
    providerStore.set(answer.list);
    setDone(answer);
  });
  const busy = signOut.busy;
  const error = signOut.error !== null ? providerErrorText(signOut.error) : '';
  if (done !== null) return <Result title={t`Signed out`} text={signedOutText(record.name, done.cleared)} />;
  const store = storeName(list) ?? '';
  const owner = signInOwner(record.kind, record.name);
  const keyed = list?.providers.find((p) => p.kind === record.kind && !isSignIn(p));

  const keyName = keyed?.name ?? '';
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <p data-panel-focus tabIndex={-1} className="text-sm outline-none">
          {t`The sign-in is deleted from this computer. Signing in again takes a minute in the browser.`}
        </p>
        <InfoTable>
          <InfoRow label={t`Sign-in`}>{t`Deleted from ${store}`}</InfoRow>
          {record.usedFor.map((role) => (
            <InfoRow key={role} label={roleTitle(role)}>
              {t`No provider · new orvanta agent tabs use another or ask for one`}
            </InfoRow>
          ))}
          <InfoRow label={t`Open agent tabs`}>{t`Their next message uses another provider, or asks for one`}</InfoRow>
          <InfoRow label={t`Conversations`}>{t`Stay, with everything saved from them`}</InfoRow>
          {keyed !== undefined && <InfoRow label={t`${keyName} API key`}>{t`Stays · it’s a separate row`}</InfoRow>}
        </InfoTable>
        <Notice tone="neutral">
          {t`Signing out here doesn’t end the sign-in at ${owner}. To revoke it there too, sign out of other devices in your ${owner} account’s security settings.`}
        </Notice>
        {error !== '' && <Notice tone="bad">{error}</Notice>}
      </div>
      <SheetFooter>
        <Button danger loading={busy} onClick={() => void signOut.run()}>
          {t`Sign out`}
        </Button>
        <Button type="outlined" color="neutral" disabled={busy} onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

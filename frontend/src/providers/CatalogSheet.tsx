// The sheet that adds a catalog provider, with or without a key. A key is tested before it is
// added; the tested key waits in orvanta as a draft and the sheet holds only its token and last
// four characters.
import { useLingui } from '@lingui/react/macro';
import { ExternalLink } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

import { Input } from '../components/form/Input';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Spinner } from '../components/ui/Spinner';
import { openUrl } from '../lib/opener';
import { useAction } from '../lib/useAction';
import { useProjectPanels } from '../panels/ProjectPanels';
import { providerErrorText, providersApi, providerStore, useProviderList, type CatalogRow, type RoleName, type TestAnswer } from './client';
import { useHeldDraft } from './heldDraft';
import { InfoRow, InfoTable, SectionTitle } from './InfoTable';
import { MaskedKey } from './MaskedKey';
import { initialRoles, RolePicker } from './RolePicker';
import { isSafeUrl, storeName } from './texts';
import { TestAddFooter } from './TestAddFooter';

type TestState = { answer: TestAnswer } | null;

/**
 * The roles a tested row's record will take, as adding gives them: agent work when the row can
 * do it; images only with image models listed, so never after a test that couldn't reach it.
 */
export function offeredRoles(row: CatalogRow, answer: TestAnswer): RoleName[] {
  const roles: RoleName[] = [];
  if (row.can.includes('agent')) roles.push('agent');
  if (answer.ok && row.can.includes('image') && row.image !== null && (answer.imageModels?.length ?? 0) > 0) roles.push('image');
  return roles;
}

export function CatalogSheet({ panelId, parentId, row }: { panelId: string; parentId?: string | undefined; row: CatalogRow }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { list } = useProviderList();
  const draft = useHeldDraft();
  const [key, setKey] = useState('');
  const [name, setName] = useState('');
  const [tested, setTested] = useState<TestState>(null);
  const [keyProblem, setKeyProblem] = useState('');
  const [roles, setRoles] = useState<RoleName[]>([]);
  const entryName = row.name;
  const store = storeName(list) ?? t`the credential store`;

  const test = useAction(async () => {
    draft.discard();
    setTested(null);
    setKeyProblem('');
    const answer = await providersApi.test(row.id, row.needsKey ? key : null);
    draft.hold(answer.draft);
    setKey('');
    setTested({ answer });
    if (answer.ok || answer.failure?.kind === 'unreachable') setRoles(initialRoles(offeredRoles(row, answer), providerStore.get().list));
    else if (row.needsKey) setKeyProblem(answer.failure?.message ?? '');
  });

  const answer = tested?.answer;
  const passed = answer?.ok === true;
  const unreachable = answer?.ok === false && answer.failure?.kind === 'unreachable';
  const failedKeyless = answer?.ok === false && !unreachable && !row.needsKey;
  const offered = answer !== undefined && (passed || unreachable) ? offeredRoles(row, answer) : [];
  // The key the draft holds: shown masked while the sheet can add with it, so a key typed
  // again can't sit unused beside it.
  const testedKey = (passed || unreachable) && answer.last4 !== null ? answer.last4 : null;

  const add = useAction(async () => {
    const token = draft.take();
    if (token === null) return;
    try {
      const trimmed = name.trim();
      providerStore.set(await providersApi.add(token, trimmed === '' ? null : trimmed, offered.filter((r) => roles.includes(r))));
      close(parentId ?? panelId);
    } catch (e) {
      setTested(null);
      throw e;
    }
  });

  const runTest = () => {
    if (test.busy) return;
    if (row.needsKey && key.trim() === '') {
      setKeyProblem(t`Paste the API key.`);
      return;
    }
    add.reset();
    void test.run();
  };

  // Rows that need no key are tested as the sheet opens.
  const started = useRef(false);
  useEffect(() => {
    if (row.needsKey || started.current) return;
    started.current = true;
    runTest();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A failed call shows under the key when there is a key, else at the foot of the sheet.
  const keyError = keyProblem !== '' ? keyProblem : row.needsKey && test.error !== null ? providerErrorText(test.error) : '';
  const callFailure = add.error ?? (row.needsKey ? null : test.error);
  const callError = callFailure !== null ? providerErrorText(callFailure) : '';
  const hint = row.keyHint !== '' ? `${row.keyHint} ${t`Paste it once; orvanta can’t show it again.`}` : t`Paste it once; orvanta can’t show it again.`;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <div className="flex flex-wrap items-center gap-2">
          <p data-panel-focus tabIndex={-1} className="min-w-0 flex-1 text-sm text-muted outline-none">
            {row.needsKey ? row.how : `${row.how} · ${row.base}`}
          </p>
          {row.keyUrl !== '' && isSafeUrl(row.keyUrl) && (
            <Button type="outlined" color="neutral" size="small" iconEnd={<ExternalLink aria-hidden className="size-3.5" />} onClick={() => void openUrl(row.keyUrl)}>
              {t`Get a key`}
            </Button>
          )}
        </div>
        {row.needsKey &&
          (testedKey !== null ? (
            <MaskedKey
              id={`${panelId}-key`}
              last4={testedKey}
              onChange={() => {
                draft.discard();
                setTested(null);
              }}
            />
          ) : (
            <Input
              id={`${panelId}-key`}
              type="password"
              autoComplete="off"
              spellCheck={false}
              label={t`API key`}
              value={key}
              description={hint}
              error={keyError}
              onChange={(e) => {
                setKey(e.target.value);
                setKeyProblem('');
                test.reset();
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  runTest();
                }
              }}
            />
          ))}
        <Input id={`${panelId}-name`} label={t`Name`} labelMessage={t`optional`} maxLength={80} placeholder={row.name} value={name} onChange={(e) => setName(e.target.value)} />
        {test.busy && (
          <p role="status" className="flex items-center gap-2 text-sm text-muted">
            <Spinner className="size-4" />
            {t`Testing with ${entryName}… this lists models and makes nothing.`}
          </p>
        )}
        {failedKeyless && <Notice tone="bad">{answer?.failure?.message}</Notice>}
        {unreachable && (
          <Notice tone="warn" title={t`Couldn’t reach ${entryName}`}>
            {`${answer?.failure?.message ?? ''} ${t`You can add it as Not tested and test it again later.`}`}
          </Notice>
        )}
        {passed && <KeyAbilities row={row} answer={answer} />}
        {offered.length > 0 && <RolePicker offered={offered} list={list} picked={roles} onChange={setRoles} idPrefix={panelId} />}
        {row.needsKey && (
          <Notice tone="neutral">{t`Stored in ${store} on this computer. orvanta’s servers never receive it, and agents can’t read it: they ask orvanta for images instead.`}</Notice>
        )}
        <p className="text-[13px] text-muted">
          {row.needsKey
            ? t`${entryName} bills this key directly. orvanta doesn’t track or resell usage.`
            : t`${entryName} bills nothing through orvanta directly. orvanta doesn’t track or resell usage.`}
        </p>
        {callError !== '' && <Notice tone="bad">{callError}</Notice>}
      </div>
      <TestAddFooter
        passed={passed}
        unreachable={unreachable}
        adding={add.busy}
        onAdd={() => void add.run()}
        testing={test.busy}
        testLabel={answer !== undefined ? t`Test again` : t`Test key`}
        onTest={runTest}
        onCancel={() => close(panelId)}
      />
    </div>
  );
}

/** What a tested key lists: its models for agent work and for images. */
function KeyAbilities({ row, answer }: { row: CatalogRow; answer: TestAnswer }) {
  const { t } = useLingui();
  const models = answer.models ?? [];
  const imageModels = answer.imageModels ?? [];
  const firstModel = models[0];
  const moreModels = models.length - 1;
  return (
    <section className="flex flex-col gap-2">
      <SectionTitle>{t`What this key can do`}</SectionTitle>
      <InfoTable>
        <InfoRow label={t`Agent work`}>
          {firstModel === undefined ? t`Models weren’t listed` : moreModels > 0 ? `${firstModel} ${t`and ${moreModels} more models`}` : firstModel}
        </InfoRow>
        <InfoRow label={t`Images`}>
          {imageModels.length > 0
            ? imageModels.join(', ')
            : row.image !== null
              ? t`No image model on this key`
              : row.later.includes('image')
                ? t`Not offered by this adapter yet`
                : t`Not offered`}
        </InfoRow>
        <InfoRow label={t`Video, speech`}>{t`Not offered by this adapter yet`}</InfoRow>
      </InfoTable>
      <p className="text-[13px] text-accent">{t`Works · checked just now`}</p>
    </section>
  );
}

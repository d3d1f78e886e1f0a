// The sheets that add a provider: the chooser, a catalog provider (with or without a key) and a
// custom endpoint. A key is tested before it is added; the tested key waits in orvanta as a
// draft and the sheet holds only its token and last four characters.
import { useLingui } from '@lingui/react/macro';
import { ChevronDown, ChevronRight, ExternalLink } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';

import { Field } from '../components/form/Field';
import { Input } from '../components/form/Input';
import { RadioGroup } from '../components/form/RadioGroup';
import { Select } from '../components/form/Select';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Spinner } from '../components/ui/Spinner';
import { cn } from '../lib/cn';
import { openUrl } from '../lib/opener';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import {
  providerErrorText,
  providersApi,
  providerStore,
  useAgentChoices,
  useProviderList,
  type CatalogRow,
  type RoleName,
  type TestAnswer,
} from './client';
import { InfoRow, InfoTable, SectionTitle } from './InfoTable';
import { CapabilityChips, ProviderMono, UnofficialBadge } from './ProviderBadges';
import { initialRoles, RolePicker } from './RolePicker';
import { useProviderSheets } from './sheets';
import { isSignIn, isSafeUrl, storeName } from './texts';

const GROUP_RANK: Record<string, number> = { popular: 0, media: 1, local: 2, more: 2 };
const OTHER = '__custom';

/** The draft token a sheet holds: dropped in orvanta when the sheet goes or a new test starts. */
export function useHeldDraft() {
  const held = useRef<string | null>(null);
  useEffect(
    () => () => {
      const draft = held.current;
      held.current = null;
      if (draft !== null) providersApi.discardDraft(draft).catch(() => undefined);
    },
    [],
  );
  return {
    hold(draft: string) {
      held.current = draft;
    },
    discard() {
      const draft = held.current;
      held.current = null;
      if (draft !== null) providersApi.discardDraft(draft).catch(() => undefined);
    },
    /** Takes the token for adding, which uses it up. */
    take(): string | null {
      const draft = held.current;
      held.current = null;
      return draft;
    },
  };
}

function Row({ mono, title, badges, text, chips, dimmed, onClick }: { mono: string | undefined; title: ReactNode; badges?: ReactNode; text: ReactNode; chips?: ReactNode; dimmed?: boolean; onClick?: () => void }) {
  const inner = (
    <>
      <ProviderMono mono={mono} />
      <span className="min-w-0 flex-1">
        <span className="flex flex-wrap items-center gap-1.5 text-sm font-medium">
          {title}
          {badges}
        </span>
        <span className="block text-[13px] text-muted">{text}</span>
        {chips !== undefined && <span className="mt-1 block">{chips}</span>}
      </span>
    </>
  );
  const base = 'flex w-full items-start gap-3 rounded-md border border-border px-3 py-2.5 text-left';
  if (onClick === undefined || dimmed === true) {
    return (
      <div aria-disabled={dimmed === true || undefined} className={cn(base, dimmed === true && 'opacity-55')}>
        {inner}
      </div>
    );
  }
  return (
    <button type="button" className={cn(base, 'outline-none hover:bg-hover focus-visible:ring-[3px] focus-visible:ring-accent-soft')} onClick={onClick}>
      {inner}
    </button>
  );
}

export function AddChooserSheet({ panelId, detected }: { panelId: string; detected: readonly string[] }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { list } = useProviderList();
  const { signIns } = useAgentChoices();
  const sheets = useProviderSheets();
  const [open, setOpen] = useState<boolean | null>(null);
  const [chosen, setChosen] = useState<string | undefined>(undefined);
  const catalog = list?.catalog ?? [];
  const added = new Set((list?.providers ?? []).filter((p) => !isSignIn(p)).map((p) => p.kind));
  const found = catalog.filter((row) => detected.includes(row.id));
  const rest = catalog
    .map((row, index) => ({ row, index }))
    .filter(({ row }) => !detected.includes(row.id))
    .sort((a, b) => (GROUP_RANK[a.row.group] ?? 3) - (GROUP_RANK[b.row.group] ?? 3) || a.index - b.index)
    .map(({ row }) => row);
  const moreKeyed = Math.max(0, rest.length - 3);
  const keysOpen = open ?? signIns.length === 0;

  const go = (id: string) => {
    if (id === OTHER) sheets.openCustom(panelId);
    else if (id === 'codex') sheets.openCodex(false, panelId);
    else {
      const row = catalog.find((r) => r.id === id);
      if (row !== undefined) sheets.openCatalog(row, panelId);
    }
  };
  const chosenRow = catalog.find((r) => r.id === chosen);
  const options = [
    ...rest.map((row) => {
      const name = row.name;
      if (added.has(row.id)) return { value: row.id, label: t`${name} · added`, disabled: true };
      if (row.proto === 'none') return { value: row.id, label: t`${name} · not yet`, disabled: true };
      return { value: row.id, label: name };
    }),
    { value: OTHER, label: t`Other · a custom endpoint` },
  ];

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-5 p-5">
        {signIns.length > 0 && (
          <section className="flex flex-col gap-2">
            <SectionTitle>{t`Sign in with a plan`}</SectionTitle>
            {signIns.map((row) => {
              const host = row.host;
              return (
                <Row
                  key={row.id}
                  mono={row.mono}
                  title={row.name}
                  badges={row.unofficial ? <UnofficialBadge /> : undefined}
                  text={t`Your plan on ${host} · no API key`}
                  chips={<CapabilityChips can={['agent']} />}
                  onClick={() => sheets.openSignIn(row.id, row.name, panelId)}
                />
              );
            })}
            <p className="text-[13px] text-muted">{t`The fastest start: the orvanta agent runs on a plan you already pay for. Images need an API key or Codex.`}</p>
          </section>
        )}
        {found.length > 0 && (
          <section className="flex flex-col gap-2">
            <SectionTitle>{t`Found on this computer`}</SectionTitle>
            {found.map((row) => {
              const isAdded = added.has(row.id);
              return (
                <Row
                  key={row.id}
                  mono={row.mono}
                  title={row.name}
                  badges={
                    isAdded ? <Badge>{t`Added`}</Badge> : <Badge tone="ok">{row.id === 'codex' ? t`Found` : t`Running`}</Badge>
                  }
                  text={row.id === 'codex' ? t`Uses your ChatGPT sign-in through the Codex CLI` : t`Running on this computer`}
                  chips={<CapabilityChips can={row.can} later={row.later} />}
                  dimmed={isAdded}
                  onClick={() => go(row.id)}
                />
              );
            })}
          </section>
        )}
        <section className="flex flex-col gap-3">
          <button
            type="button"
            aria-expanded={keysOpen}
            onClick={() => setOpen(!keysOpen)}
            className="flex items-start gap-2 rounded-md text-left outline-none focus-visible:ring-[3px] focus-visible:ring-accent-soft"
          >
            {keysOpen ? <ChevronDown aria-hidden className="mt-0.5 size-4" /> : <ChevronRight aria-hidden className="mt-0.5 size-4" />}
            <span>
              <span className="block text-sm font-semibold">{t`Use an API key`}</span>
              <span className="block text-[13px] text-muted">{t`OpenAI, Anthropic, Google and ${moreKeyed} more, or your own endpoint · billed per request`}</span>
            </span>
          </button>
          {keysOpen && (
            <>
              <Field id={`${panelId}-provider`} label={t`Provider`}>
                <Select id={`${panelId}-provider`} options={options} value={chosen} placeholder={t`Choose a provider`} onChange={setChosen} />
              </Field>
              {chosen === OTHER && (
                <p className="text-[13px] text-muted">
                  {t`Any server that speaks the OpenAI or Anthropic API: a gateway, a local server or a provider not listed. Agent work only.`}
                </p>
              )}
              {chosenRow !== undefined && (
                <div className="flex flex-col gap-1.5 text-[13px] text-muted">
                  <span>{chosenRow.how}</span>
                  <CapabilityChips can={chosenRow.can} later={chosenRow.later} />
                </div>
              )}
            </>
          )}
        </section>
        <p className="text-[13px] text-muted">{t`Claude Code, Gemini CLI and other agent CLIs aren’t listed here; they run in Sessions with their own sign-in.`}</p>
      </div>
      <SheetFooter>
        {keysOpen && (
          <Button disabled={chosen === undefined} onClick={() => chosen !== undefined && go(chosen)}>
            {t`Continue…`}
          </Button>
        )}
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

function MaskedKey({ id, last4, onChange }: { id: string; last4: string; onChange: () => void }) {
  const { t } = useLingui();
  return (
    <div className="flex items-end gap-2">
      <Input
        id={id}
        label={t`API key`}
        readOnly
        value={`${'•'.repeat(12)}${last4}`}
        description={t`Tested and held for this sheet only. Paste it again to change it.`}
      />
      <Button type="outlined" color="neutral" className="mb-6" onClick={onChange}>
        {t`Change`}
      </Button>
    </div>
  );
}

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
  const [testing, setTesting] = useState(false);
  const [tested, setTested] = useState<TestState>(null);
  const [keyError, setKeyError] = useState('');
  const [callError, setCallError] = useState('');
  const [roles, setRoles] = useState<RoleName[]>([]);
  const [adding, setAdding] = useState(false);
  const entryName = row.name;
  const store = storeName(list) ?? t`the credential store`;

  const runTest = async () => {
    if (testing) return;
    if (row.needsKey && key.trim() === '') {
      setKeyError(t`Paste the API key.`);
      return;
    }
    draft.discard();
    setTested(null);
    setKeyError('');
    setCallError('');
    setTesting(true);
    try {
      const answer = await providersApi.test(row.id, row.needsKey ? key : null);
      draft.hold(answer.draft);
      setKey('');
      setTested({ answer });
      if (answer.ok || answer.failure?.kind === 'unreachable') setRoles(initialRoles(offeredRoles(row, answer), providerStore.get().list));
      else if (row.needsKey) setKeyError(answer.failure?.message ?? '');
    } catch (e) {
      if (row.needsKey) setKeyError(providerErrorText(e));
      else setCallError(providerErrorText(e));
    } finally {
      setTesting(false);
    }
  };

  // Rows that need no key are tested as the sheet opens.
  const started = useRef(false);
  useEffect(() => {
    if (row.needsKey || started.current) return;
    started.current = true;
    void runTest();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const answer = tested?.answer;
  const passed = answer?.ok === true;
  const unreachable = answer?.ok === false && answer.failure?.kind === 'unreachable';
  const failedKeyless = answer?.ok === false && !unreachable && !row.needsKey;
  const offered = answer !== undefined && (passed || unreachable) ? offeredRoles(row, answer) : [];
  // The key the draft holds: shown masked while the sheet can add with it, so a key typed
  // again can't sit unused beside it.
  const testedKey = (passed || unreachable) && answer.last4 !== null ? answer.last4 : null;

  const add = async () => {
    const token = draft.take();
    if (token === null || adding) return;
    setAdding(true);
    setCallError('');
    try {
      const trimmed = name.trim();
      const list = await providersApi.add(token, trimmed === '' ? null : trimmed, offered.filter((r) => roles.includes(r)));
      providerStore.set(list);
      close(parentId ?? panelId);
    } catch (e) {
      setCallError(providerErrorText(e));
      setTested(null);
    } finally {
      setAdding(false);
    }
  };

  const models = answer?.models ?? [];
  const imageModels = answer?.imageModels ?? [];
  const firstModel = models[0];
  const moreModels = models.length - 1;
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
                setKeyError('');
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  void runTest();
                }
              }}
            />
          ))}
        <Input id={`${panelId}-name`} label={t`Name`} labelMessage={t`optional`} maxLength={80} placeholder={row.name} value={name} onChange={(e) => setName(e.target.value)} />
        {testing && (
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
        {passed && (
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
        )}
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
      <SheetFooter>
        {passed || unreachable ? (
          <Button loading={adding} onClick={() => void add()}>
            {passed ? t`Add provider` : t`Add as Not tested`}
          </Button>
        ) : (
          <Button loading={testing} onClick={() => void runTest()}>
            {answer !== undefined ? t`Test again` : t`Test key`}
          </Button>
        )}
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

const STYLES = ['chat', 'responses', 'anthropic'] as const;

/** The models sent with a custom endpoint: the default first, or the typed ids. */
export function customModels(listed: readonly string[], chosen: string | undefined, typed: string): string[] {
  if (listed.length === 0) return typed.split(/[\s,]+/).filter((id) => id !== '');
  const first = chosen !== undefined && listed.includes(chosen) ? chosen : listed[0]!;
  return [first, ...listed.filter((id) => id !== first)];
}

export function CustomEndpointSheet({ panelId, parentId }: { panelId: string; parentId?: string | undefined }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { list } = useProviderList();
  const draft = useHeldDraft();
  const [name, setName] = useState('');
  const [style, setStyle] = useState<(typeof STYLES)[number]>('chat');
  const [baseUrl, setBaseUrl] = useState('');
  const [key, setKey] = useState('');
  const [nameError, setNameError] = useState('');
  const [testing, setTesting] = useState(false);
  const [answer, setAnswer] = useState<TestAnswer | null>(null);
  const [callError, setCallError] = useState('');
  const [defaultModel, setDefaultModel] = useState<string | undefined>(undefined);
  const [typed, setTyped] = useState('');
  const [adding, setAdding] = useState(false);
  const store = storeName(list) ?? t`the credential store`;

  const forget = () => {
    draft.discard();
    setAnswer(null);
  };

  const runTest = async () => {
    if (testing) return;
    if (name.trim() === '') {
      setNameError(t`Give it a name.`);
      return;
    }
    draft.discard();
    setAnswer(null);
    setCallError('');
    setTesting(true);
    try {
      const trimmedKey = key.trim();
      const result = await providersApi.test('custom', trimmedKey === '' ? null : trimmedKey, baseUrl.trim(), style);
      draft.hold(result.draft);
      setKey('');
      setAnswer(result);
      setDefaultModel(result.models?.[0]);
    } catch (e) {
      setCallError(providerErrorText(e));
    } finally {
      setTesting(false);
    }
  };

  const passed = answer?.ok === true;
  const unreachable = answer?.ok === false && answer.failure?.kind === 'unreachable';
  const listed = passed ? (answer.models ?? []) : [];

  const add = async () => {
    const token = draft.take();
    if (token === null || adding) return;
    setAdding(true);
    setCallError('');
    try {
      const roles = list?.roles.agent === undefined ? ['agent'] : [];
      const answered = await providersApi.add(token, name.trim(), roles, customModels(listed, defaultModel, typed));
      providerStore.set(answered);
      close(parentId ?? panelId);
    } catch (e) {
      setCallError(providerErrorText(e));
      setAnswer(null);
    } finally {
      setAdding(false);
    }
  };

  const styleLabels: Record<string, { label: string; aside: string }> = {
    chat: { label: t`OpenAI-compatible · Chat Completions`, aside: '/v1/chat/completions' },
    responses: { label: t`OpenAI Responses`, aside: '/v1/responses' },
    anthropic: { label: t`Anthropic-compatible · Messages`, aside: '/v1/messages' },
  };

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <p data-panel-focus tabIndex={-1} className="text-sm text-muted outline-none">
          {t`Any server that speaks a supported API`}
        </p>
        <Input
          id={`${panelId}-name`}
          label={t`Name`}
          maxLength={80}
          placeholder={t`Studio gateway`}
          value={name}
          error={nameError}
          onChange={(e) => {
            setName(e.target.value);
            setNameError('');
          }}
        />
        <Field id={`${panelId}-style`} label={t`API style`} description={t`Check the server’s docs. Many providers offer both OpenAI and Anthropic styles; either works.`}>
          <RadioGroup
            aria-label={t`API style`}
            options={STYLES.map((value) => ({ value, label: styleLabels[value]!.label, aside: styleLabels[value]!.aside }))}
            value={style}
            onChange={(value) => {
              setStyle(value as (typeof STYLES)[number]);
              forget();
            }}
          />
        </Field>
        <Input
          id={`${panelId}-url`}
          label={t`Base URL`}
          placeholder="https://api.example.com/v1"
          spellCheck={false}
          value={baseUrl}
          onChange={(e) => {
            setBaseUrl(e.target.value);
            forget();
          }}
        />
        {(passed || unreachable) && answer.last4 !== null ? (
          <MaskedKey id={`${panelId}-key`} last4={answer.last4} onChange={forget} />
        ) : (
          <Input
            id={`${panelId}-key`}
            type="password"
            autoComplete="off"
            spellCheck={false}
            label={t`API key`}
            labelMessage={t`optional`}
            description={t`Leave empty for a local server with no key.`}
            value={key}
            onChange={(e) => {
              setKey(e.target.value);
              forget();
            }}
          />
        )}
        {testing && (
          <p role="status" className="flex items-center gap-2 text-sm text-muted">
            <Spinner className="size-4" />
            {t`Asking the server for its models…`}
          </p>
        )}
        {answer?.ok === false &&
          (unreachable ? (
            <Notice tone="warn">{`${answer.failure?.message ?? ''} ${t`You can add it as Not tested.`}`}</Notice>
          ) : (
            <Notice tone="bad">{answer.failure?.message}</Notice>
          ))}
        {(passed || unreachable) && (
          <section className="flex flex-col gap-2">
            <SectionTitle>{t`Models`}</SectionTitle>
            {listed.length > 0 ? (
              <>
                <div className="flex flex-col gap-1">
                  <span className="text-[13px] text-muted">{t`Found`}</span>
                  <span className="flex flex-wrap gap-1">
                    {listed.slice(0, 6).map((id) => (
                      <Badge key={id}>{id}</Badge>
                    ))}
                    {listed.length > 6 && <Badge>{`+${listed.length - 6}`}</Badge>}
                  </span>
                  <span className="text-[13px] text-muted">{t`Listed by the server · checked just now`}</span>
                </div>
                <Field id={`${panelId}-default`} label={t`Default`}>
                  <Select
                    id={`${panelId}-default`}
                    aria-label={t`Default model`}
                    options={listed.map((id) => ({ value: id, label: id }))}
                    value={defaultModel}
                    onChange={setDefaultModel}
                  />
                </Field>
              </>
            ) : (
              <Input
                id={`${panelId}-models`}
                label={t`Model IDs`}
                placeholder="glm-4.6, kimi-k2"
                description={t`The server didn’t list its models; type the IDs to use.`}
                value={typed}
                onChange={(e) => setTyped(e.target.value)}
              />
            )}
          </section>
        )}
        <Notice tone="neutral">{t`A custom endpoint does agent work only. Only the key goes to ${store}; the name, URL and models are kept in orvanta’s settings on this computer.`}</Notice>
        {callError !== '' && <Notice tone="bad">{callError}</Notice>}
      </div>
      <SheetFooter>
        {passed || unreachable ? (
          <Button loading={adding} onClick={() => void add()}>
            {passed ? t`Add provider` : t`Add as Not tested`}
          </Button>
        ) : (
          <Button loading={testing} onClick={() => void runTest()}>
            {answer !== null ? t`Test again` : t`Test`}
          </Button>
        )}
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

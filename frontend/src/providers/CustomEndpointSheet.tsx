// The sheet that adds a custom endpoint: any server that speaks a supported API. It is tested
// before it is added; the tested key waits in orvanta as a draft.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Field } from '../components/form/Field';
import { Input } from '../components/form/Input';
import { RadioGroup } from '../components/form/RadioGroup';
import { Select } from '../components/form/Select';
import { Badge } from '../components/ui/Badge';
import { Notice } from '../components/ui/Notice';
import { Spinner } from '../components/ui/Spinner';
import { useAction } from '../lib/useAction';
import { useProjectPanels } from '../panels/ProjectPanels';
import { providerErrorText, providersApi, providerStore, useProviderList, type TestAnswer } from './client';
import { useHeldDraft } from './heldDraft';
import { SectionTitle } from './InfoTable';
import { MaskedKey } from './MaskedKey';
import { storeName } from './texts';
import { TestAddFooter } from './TestAddFooter';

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
  const [answer, setAnswer] = useState<TestAnswer | null>(null);
  const [defaultModel, setDefaultModel] = useState<string | undefined>(undefined);
  const [typed, setTyped] = useState('');
  const store = storeName(list) ?? t`the credential store`;

  const forget = () => {
    draft.discard();
    setAnswer(null);
  };

  const test = useAction(async () => {
    draft.discard();
    setAnswer(null);
    const trimmedKey = key.trim();
    const result = await providersApi.test('custom', trimmedKey === '' ? null : trimmedKey, baseUrl.trim(), style);
    draft.hold(result.draft);
    setKey('');
    setAnswer(result);
    setDefaultModel(result.models?.[0]);
  });

  const runTest = () => {
    if (test.busy) return;
    if (name.trim() === '') {
      setNameError(t`Give it a name.`);
      return;
    }
    add.reset();
    void test.run();
  };

  const passed = answer?.ok === true;
  const unreachable = answer?.ok === false && answer.failure?.kind === 'unreachable';
  const listed = passed ? (answer.models ?? []) : [];

  const add = useAction(async () => {
    const token = draft.take();
    if (token === null) return;
    try {
      const roles = list?.roles.agent === undefined ? ['agent'] : [];
      providerStore.set(await providersApi.add(token, name.trim(), roles, customModels(listed, defaultModel, typed)));
      close(parentId ?? panelId);
    } catch (e) {
      setAnswer(null);
      throw e;
    }
  });
  const callFailure = test.error ?? add.error;
  const callError = callFailure !== null ? providerErrorText(callFailure) : '';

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
        <EndpointStyleField
          panelId={panelId}
          style={style}
          onChange={(value) => {
            setStyle(value);
            forget();
          }}
        />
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
        {test.busy && (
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
          <EndpointModels panelId={panelId} listed={listed} defaultModel={defaultModel} onDefaultModel={setDefaultModel} typed={typed} onTyped={setTyped} />
        )}
        <Notice tone="neutral">{t`A custom endpoint does agent work only. Only the key goes to ${store}; the name, URL and models are kept in orvanta’s settings on this computer.`}</Notice>
        {callError !== '' && <Notice tone="bad">{callError}</Notice>}
      </div>
      <TestAddFooter
        passed={passed}
        unreachable={unreachable}
        adding={add.busy}
        onAdd={() => void add.run()}
        testing={test.busy}
        testLabel={answer !== null ? t`Test again` : t`Test`}
        onTest={runTest}
        onCancel={() => close(panelId)}
      />
    </div>
  );
}

/** The models a tested endpoint listed, with the default to use; or the ids typed by hand. */
function EndpointModels({
  panelId,
  listed,
  defaultModel,
  onDefaultModel,
  typed,
  onTyped,
}: {
  panelId: string;
  listed: readonly string[];
  defaultModel: string | undefined;
  onDefaultModel: (model: string | undefined) => void;
  typed: string;
  onTyped: (value: string) => void;
}) {
  const { t } = useLingui();
  return (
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
              onChange={onDefaultModel}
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
          onChange={(e) => onTyped(e.target.value)}
        />
      )}
    </section>
  );
}

function EndpointStyleField({ panelId, style, onChange }: { panelId: string; style: (typeof STYLES)[number]; onChange: (style: (typeof STYLES)[number]) => void }) {
  const { t } = useLingui();
  const styleLabels: Record<string, { label: string; aside: string }> = {
    chat: { label: t`OpenAI-compatible · Chat Completions`, aside: '/v1/chat/completions' },
    responses: { label: t`OpenAI Responses`, aside: '/v1/responses' },
    anthropic: { label: t`Anthropic-compatible · Messages`, aside: '/v1/messages' },
  };

  return (
    <Field id={`${panelId}-style`} label={t`API style`} description={t`Check the server’s docs. Many providers offer both OpenAI and Anthropic styles; either works.`}>
      <RadioGroup
        aria-label={t`API style`}
        options={STYLES.map((value) => ({ value, label: styleLabels[value]!.label, aside: styleLabels[value]!.aside }))}
        value={style}
        onChange={(value) => onChange(value as (typeof STYLES)[number])}
      />
    </Field>
  );
}

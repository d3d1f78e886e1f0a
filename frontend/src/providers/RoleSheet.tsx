// The role sheet: which provider, model and image shape a role uses.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Field } from '../components/form/Field';
import { RadioGroup } from '../components/form/RadioGroup';
import { Select } from '../components/form/Select';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { useAction } from '../lib/useAction';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { providerErrorText, providersApi, providerStore, useProviderList, type ProviderRecord, type RoleName } from './client';
import { ProviderMono, UnofficialBadge } from './ProviderBadges';
import { isSignIn, logoEntry, ROLE_ORDER, roleTitle, shapeLabel, SHAPES, signInRow } from './texts';

function modelsFor(record: ProviderRecord | undefined, role: RoleName): string[] {
  if (record === undefined) return [];
  return role === 'image' ? record.imageModels : record.models;
}

export function RoleSheet({ panelId, role }: { panelId: string; role: RoleName }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { list } = useProviderList();
  const current = list?.roles[role];
  const records = list?.providers ?? [];
  const candidates = records.filter((p) => p.can.includes(role));
  const [chosenId, setChosenId] = useState<string | undefined>(() =>
    candidates.some((p) => p.id === current?.provider) ? current?.provider : candidates[0]?.id,
  );
  const chosen = candidates.find((p) => p.id === chosenId);
  const models = modelsFor(chosen, role);
  const [pickedModel, setPickedModel] = useState<{ forId: string | undefined; model: string | undefined } | null>(null);
  const model =
    pickedModel !== null && pickedModel.forId === chosenId
      ? pickedModel.model
      : chosenId === current?.provider && current?.model !== null && current?.model !== undefined && models.includes(current.model)
        ? current.model
        : models[0];
  const [shape, setShape] = useState<string>(current?.shape ?? '9:16');
  const saveRole = useAction(async (provider: string) => {
    providerStore.set(await providersApi.setRole(role, provider, models.length > 0 ? (model ?? null) : null, role === 'image' ? shape : null));
    close(panelId);
  });
  const stopRole = useAction(async () => {
    providerStore.set(await providersApi.setRole(role, null));
    close(panelId);
  });
  const busy = saveRole.busy ? 'save' : stopRole.busy ? 'stop' : null;
  const failure = saveRole.error ?? stopRole.error;
  const error = failure !== null ? providerErrorText(failure) : '';
  const save = async (provider: string | null) => {
    if (busy !== null) return;
    saveRole.reset();
    stopRole.reset();
    await (provider === null ? stopRole.run() : saveRole.run(provider));
  };

  const intro = role === 'image' ? t`Used when any agent asks orvanta for images` : role === 'agent' ? t`Runs the orvanta agent in Sessions` : t`Used for clips and voice-overs`;
  const cant = records.filter((p) => !p.can.includes(role)).map((p) => p.name).join(', ');

  const aside = (record: ProviderRecord): string => {
    const other = ROLE_ORDER.find((r) => r !== role && list?.roles[r]?.provider === record.id);
    if (other !== undefined) {
      const use = roleTitle(other).toLowerCase();
      return t`Also used for ${use}`;
    }
    if (record.kind === 'codex' || isSignIn(record)) return t`Counts against your plan`;
    return role === 'image' ? t`Billed per image` : '';
  };
  const suffix = (record: ProviderRecord): string => {
    if (record.last4 !== null && record.last4 !== '') return ` · ••••${record.last4}`;
    if (record.kind === 'codex') return ` · ${t`ChatGPT account`}`;
    if (isSignIn(record)) return ` · ${t`signed in`}`;
    return '';
  };

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <p data-panel-focus tabIndex={-1} className="text-sm text-muted outline-none">
          {intro}
        </p>
        {candidates.length === 0 ? (
          role === 'image' ? (
            <Notice tone="info" title={t`No provider here can make images yet`}>
              {t`Add OpenAI, Google AI, OpenRouter, xAI or a Codex account.`}
            </Notice>
          ) : (
            <Notice tone="info" title={t`No provider here can do this yet`}>
              {t`Add a provider first.`}
            </Notice>
          )
        ) : (
          <>
            <Field id={`${panelId}-provider`} label={t`Provider`}>
              <RadioGroup
                aria-label={t`Provider`}
                value={chosenId}
                onChange={setChosenId}
                options={candidates.map((record) => ({
                  value: record.id,
                  label: (
                    <span className="flex min-w-0 items-center gap-2">
                      <ProviderMono mono={logoEntry(record, list)?.mono} size={22} />
                      <span className="truncate">{`${record.name}${suffix(record)}`}</span>
                      {isSignIn(record) && signInRow(list, record.kind)?.unofficial === true && <UnofficialBadge />}
                    </span>
                  ),
                  aside: aside(record),
                }))}
              />
            </Field>
            <p className="text-[13px] text-muted">
              {`${role === 'image' ? t`Only providers that can make images are listed.` : t`Only providers that can do agent work are listed.`}${cant !== '' ? ` ${t`${cant} can’t.`}` : ''}`}
            </p>
            {role === 'image' && chosen?.kind === 'codex' ? (
              <p className="text-sm">{t`Codex picks its own image model.`}</p>
            ) : (
              models.length > 0 && (
                <Field id={`${panelId}-model`} label={t`Model`}>
                  <Select
                    id={`${panelId}-model`}
                    options={models.map((id) => ({ value: id, label: id }))}
                    value={model}
                    onChange={(value) => setPickedModel({ forId: chosenId, model: value })}
                  />
                </Field>
              )
            )}
            {role === 'image' && (
              <>
                <Field id={`${panelId}-shape`} label={t`Default shape`} description={t`Agents can ask for another shape per request.`}>
                  <Select id={`${panelId}-shape`} options={SHAPES.map((value) => ({ value, label: shapeLabel(value) }))} value={shape} onChange={(value) => setShape(value ?? '9:16')} />
                </Field>
                <Notice tone="neutral">{t`Changing the provider doesn’t touch images already made or saved. Requests already running finish with the old provider.`}</Notice>
              </>
            )}
          </>
        )}
        {error !== '' && <Notice tone="bad">{error}</Notice>}
      </div>
      <SheetFooter>
        <Button loading={busy === 'save'} disabled={chosen === undefined || busy !== null} onClick={() => chosen !== undefined && void save(chosen.id)}>
          {t`Save`}
        </Button>
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
        {current !== undefined && (
          <Button type="text" danger className="ml-auto" loading={busy === 'stop'} disabled={busy !== null} onClick={() => void save(null)}>
            {t`Stop using`}
          </Button>
        )}
      </SheetFooter>
    </div>
  );
}

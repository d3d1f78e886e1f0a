// The import review: what the picked zip would change in the chosen scope, and the import.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { RadioGroup } from '../components/form/RadioGroup';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { formattingLocale } from '../i18n';
import { errorText } from '../lib/errorText';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { SheetFooter } from '../panels/PanelFooters';
import { useProjectPanels } from '../panels/ProjectPanels';
import { errorCode, type Scope } from './api';
import { importCounts, importedBody, itemRow } from './importTexts';
import { useSkillsOpeners, type SkillsContext } from './openSkills';
import { RefusalRows } from './ReviewParts';
import { Section } from './SheetParts';
import { invalidateSkills, type TransferResult } from './skillsState';
import { numberText, sizeText } from './texts';
import { transferApi, type ImportItem, type ImportReview, type Pick } from './transferApi';

function Refused({ pick }: { pick: Pick }) {
  const { t } = useLingui();
  const refusals = pick.refusals ?? [];
  const count = numberText(refusals.length);
  return (
    <>
      <Notice tone="bad" title={t`Can’t import this zip`}>
        {refusals.length === 1 ? t`1 entry breaks the install rules. Nothing was copied.` : t`${count} entries break the install rules. Nothing was copied.`}
      </Notice>
      <Section title={t`What was refused`} aside={refusals.length === 1 ? t`1 entry` : t`${count} entries`}>
        <RefusalRows refusals={refusals} />
      </Section>
      <p className="text-[13px] text-muted">{t`Ask whoever sent it for a new export, or take the skills you want from it by hand.`}</p>
    </>
  );
}

function Facts({ review }: { review: ImportReview }) {
  const { t } = useLingui();
  const hasShared = review.items.some((i) => i.kind === 'shared');
  const holds = review.kind === 'project' ? (hasShared ? t`A project config with shared files` : t`A project config`) : review.kind === 'personal' ? t`A config for all projects` : t`An agent config`;
  const date = review.exportedAt === null ? null : new Intl.DateTimeFormat(formattingLocale(), { day: 'numeric', month: 'short', year: 'numeric' }).format(new Date(review.exportedAt));
  const items = numberText(review.items.length);
  const entries = numberText(review.entries);
  const size = [review.items.length === 1 ? t`1 item` : t`${items} items`, review.entries === 1 ? t`1 file` : t`${entries} files`, sizeText(review.bytes)].join(' · ');
  return (
    <dl className="grid grid-cols-[5rem_1fr] gap-1.5 text-[13px]">
      <dt className="text-muted">{t`Holds`}</dt>
      <dd>{date === null ? holds : t`${holds} · exported ${date}`}</dd>
      <dt className="text-muted">{t`Size`}</dt>
      <dd>{size}</dd>
    </dl>
  );
}

function ItemRow({ item, scope, onOpen }: { item: ImportItem; scope: Scope; onOpen: (() => void) | null }) {
  const { t } = useLingui();
  const row = itemRow(item, scope);
  const body = (
    <>
      <div className="min-w-0 flex-1">
        <p className="font-medium">{row.label}</p>
        <p className="text-[12.5px] break-words text-muted">{row.detail}</p>
      </div>
      <Badge tone={row.tone}>{row.mark}</Badge>
    </>
  );
  const label = row.label;
  return (
    <li data-item={item.kind}>
      {onOpen === null ? (
        <div className="flex items-center gap-3 px-3 py-2.5">{body}</div>
      ) : (
        <button type="button" aria-label={t`Review ${label}`} className="flex w-full items-center gap-3 px-3 py-2.5 text-left hover:bg-sunk" onClick={onOpen}>
          {body}
        </button>
      )}
    </li>
  );
}

interface BodyProps {
  ctx: SkillsContext;
  pick: Pick & { token: string };
  panelId: string;
  onResult: (result: TransferResult) => void;
  onPickAgain: () => void;
}

function Comparison({ ctx, pick, panelId, onResult, onPickAgain }: BodyProps) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const openers = useSkillsOpeners();
  const [scope, setScope] = useState<Scope>('project');
  const { projectId, projectName } = ctx;
  const fileName = pick.fileName;
  const review = useRequest(`import\n${pick.token}\n${scope}\n${projectId}`, () => transferApi.importReview(pick.token, projectId, scope), { keep: true });
  const importer = useAction(async () => {
    const done = await transferApi.importApply(pick.token, projectId, scope);
    invalidateSkills(projectId);
    onResult({ tone: 'ok', title: t`Imported ${fileName}`, body: importedBody(done, scope), path: null });
    close(panelId);
  });
  const data = review.data;
  const comparing = review.loading;
  const failure = importer.error ?? review.error;
  const expired = failure !== null && failure !== undefined && errorCode(failure) === 'not_found';
  const counts = data === undefined ? null : importCounts(data.items);
  const toImport = numberText(counts?.toImport ?? 0);
  const skipped = numberText(counts?.skipped ?? 0);
  const canImport = data !== undefined && !comparing && !importer.busy && counts !== null && counts.toImport > 0 && counts.sharedRefusal === null;
  const opener = (item: ImportItem): (() => void) | null => {
    if (item.kind === 'skill') return () => openers.openImportedSkill(ctx, item, scope, panelId);
    if (item.kind === 'instructions') return () => openers.openImportedInstructions(ctx, item, fileName, scope, panelId);
    if (item.kind === 'shared' && item.list.length > 0) return () => openers.openSharedFiles(ctx, item, fileName, panelId);
    return null;
  };

  return (
    <>
      <div className="flex flex-col gap-4 px-5 py-4">
        <code className="self-start font-mono text-[13px]">{fileName}</code>
        {failure !== null && failure !== undefined && (
          <Notice tone="bad" title={expired ? t`Pick the zip again` : t`Couldn’t import`}>
            {errorText(failure)}
          </Notice>
        )}
        <Section title={t`Import into`}>
          <RadioGroup
            aria-label={t`Import into`}
            value={scope}
            onChange={(v) => setScope(v === 'personal' ? 'personal' : 'project')}
            options={[
              { value: 'project', label: t`This project · ${projectName}`, aside: t`Compared with this project’s config`, disabled: importer.busy },
              { value: 'personal', label: t`All your projects`, aside: t`Compared with your config for all projects`, disabled: importer.busy },
            ]}
          />
        </Section>
        {data === undefined ? (
          comparing && (
            <>
              <p className="text-sm text-muted">{t`Reading ${fileName}…`}</p>
              <Skeleton className="h-32 w-full" />
            </>
          )
        ) : (
          <>
            <Notice tone="warn" title={t`Import only what you trust`}>
              {t`A skill from someone else runs commands with the agent’s access: your files, your signed-in CLIs, the network. Read each SKILL.md before you import.`}
            </Notice>
            <Facts review={data} />
            <Section title={t`What’s in it`} aside={comparing ? t`Comparing…` : t`${toImport} to import · ${skipped} skipped`}>
              {comparing ? (
                <Skeleton className="h-32 w-full" />
              ) : (
                <ul className="divide-y divide-border rounded-lg border border-border text-[13px]">
                  {data.items.map((item, i) => (
                    <ItemRow key={i} item={item} scope={scope} onOpen={opener(item)} />
                  ))}
                </ul>
              )}
            </Section>
            {!comparing && counts?.sharedRefusal != null && (
              <Notice tone="bad" title={t`Can’t import this zip`}>
                {t`Its shared files would be written through a link or over a folder, so nothing is imported.`} {counts.sharedRefusal}
              </Notice>
            )}
            {!comparing && counts !== null && counts.toImport === 0 && counts.sharedRefusal === null && <Notice tone="neutral">{t`Everything in this zip is the same as yours. Importing changes nothing.`}</Notice>}
          </>
        )}
      </div>
      {expired ? (
        <PickAgainFooter panelId={panelId} onPickAgain={onPickAgain} />
      ) : (
        <SheetFooter>
          <Button disabled={!canImport} onClick={() => void importer.run()}>
            {t`Import`}
          </Button>
          <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
            {t`Cancel`}
          </Button>
        </SheetFooter>
      )}
    </>
  );
}

function PickAgainFooter({ panelId, onPickAgain, busy = false }: { panelId: string; onPickAgain: () => void; busy?: boolean }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  return (
    <SheetFooter>
      <Button disabled={busy} onClick={onPickAgain}>
        {t`Pick a zip…`}
      </Button>
      <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
        {t`Close`}
      </Button>
    </SheetFooter>
  );
}

export function ImportSheet({ ctx, pick: first, onResult, panelId }: { ctx: SkillsContext; pick: Pick; onResult: (result: TransferResult) => void; panelId: string }) {
  const { t } = useLingui();
  // Each new pick starts its comparison over.
  const [pick, setPick] = useState({ shown: first, round: 0 });
  const picker = useAction(async () => {
    const next = await transferApi.importPick();
    if (next !== null) setPick((was) => ({ shown: next, round: was.round + 1 }));
  });
  const pickAgain = () => void picker.run();
  const shown = pick.shown;
  const pickFailure = picker.error === null ? null : (
    <div className="px-5 pt-4">
      <Notice tone="bad" title={t`Can’t read this zip`}>
        {errorText(picker.error)}
      </Notice>
    </div>
  );
  if (shown.token === null) {
    return (
      <div className="flex min-h-full flex-col">
        {pickFailure}
        <div className="flex flex-col gap-4 px-5 py-4">
          <code className="self-start font-mono text-[13px]">{shown.fileName}</code>
          <Refused pick={shown} />
        </div>
        <PickAgainFooter panelId={panelId} onPickAgain={pickAgain} busy={picker.busy} />
      </div>
    );
  }
  return (
    <div className="flex min-h-full flex-col">
      {pickFailure}
      <Comparison key={pick.round} ctx={ctx} pick={{ ...shown, token: shown.token }} panelId={panelId} onResult={onResult} onPickAgain={pickAgain} />
    </div>
  );
}

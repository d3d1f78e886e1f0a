// The instructions editor of a scope: AGENTS.md as opened, saved against what was opened, and
// the conflict when the file changed on disk meanwhile.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { cn } from '../lib/cn';
import { errorText } from '../lib/errorText';
import { useAction } from '../lib/useAction';
import { PanelFooter } from '../panels/PanelFooters';
import { useProjectPanels, usePanelGuard } from '../panels/ProjectPanels';
import { errorCode, INSTRUCTIONS_CAP, skillsApi, type Instructions, type Scope } from './api';
import { SHEET_TITLES, type SkillsContext } from './openSkills';
import { Section } from './SheetParts';
import { invalidateSkills } from './skillsState';
import { TextViewer } from './TextViewer';
import { charCount, momentText, numberText } from './texts';

interface Conflict {
  disk: string;
  seenAt: number;
}

const PLACEHOLDER = ['For example:', '- Metric first, imperial in brackets.', '- Never promise a ship date.', '- Credit suppliers by their handle.'];

function Meter({ chars, cap }: { chars: number; cap: number }) {
  const { t } = useLingui();
  const over = chars > cap;
  const count = numberText(chars);
  const capText = numberText(cap);
  return (
    <div className="flex items-center gap-3">
      <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-sunk">
        <div data-over={over || undefined} className={cn('h-full rounded-full', over ? 'bg-warn' : 'bg-accent')} style={{ width: `${Math.min(100, (chars / cap) * 100)}%` }} />
      </div>
      <span data-over={over || undefined} className={cn('text-[12px] text-faint', over && 'text-warn')}>
        {t`${count} / ${capText} characters`}
      </span>
    </div>
  );
}

function ConflictNotice({ conflict, typed, onLoadTheirs }: { conflict: Conflict; typed: string; onLoadTheirs: () => void }) {
  const { t } = useLingui();
  const [comparing, setComparing] = useState(false);
  const seen = momentText(conflict.seenAt);
  return (
    <>
      <Notice tone="warn" title={t`Changed in another editor`}>
        {t`AGENTS.md changed on disk after you opened it here (seen at ${seen}). Saving replaces that version with yours.`}
        <span className="mt-2 flex gap-2">
          <Button type="outlined" size="small" onClick={() => setComparing((v) => !v)}>
            {comparing ? t`Hide comparison` : t`Compare`}
          </Button>
          <Button type="outlined" size="small" onClick={onLoadTheirs}>
            {t`Load theirs`}
          </Button>
        </span>
      </Notice>
      {comparing && (
        <Section title={t`Theirs and yours`} aside={t`Struck: only on disk · marked: only in yours`}>
          <TextViewer old={conflict.disk} text={typed} />
        </Section>
      )}
    </>
  );
}

export function InstructionsEditor({ ctx, scope, entry, panelId }: { ctx: SkillsContext; scope: Scope; entry: Instructions | undefined; panelId: string }) {
  const { t, i18n } = useLingui();
  const { close } = useProjectPanels();
  const cap = entry?.cap ?? INSTRUCTIONS_CAP;
  // The text as opened, until a load of the disk's version replaces it; reloads of the
  // configuration meanwhile don't move it, or the save would no longer notice a change on disk.
  const [opened, setBase] = useState(entry?.text ?? '');
  const [text, setText] = useState<string | null>(null);
  const [conflict, setConflict] = useState<Conflict | null>(null);
  const [kept, setKept] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const typed = text ?? opened;
  const title = i18n._(SHEET_TITLES[scope]);
  const projectName = ctx.projectName;
  const save = useAction(async () => {
    setFailure(null);
    try {
      await skillsApi.saveInstructions(ctx.projectId, scope, typed, conflict?.disk ?? opened);
    } catch (e) {
      if (errorCode(e) !== 'changed') throw e;
      // Loaded directly, not shared: a load already running may have read the file before it changed.
      const fresh = await skillsApi.config(ctx.userId, ctx.projectId);
      setConflict({ disk: fresh.instructions.find((i) => i.scope === scope)?.text ?? '', seenAt: Date.now() });
      return 'conflict';
    }
    invalidateSkills(ctx.projectId);
    setBase(typed);
    close(panelId);
    return 'saved';
  });
  usePanelGuard(panelId, () => typed !== opened && !save.busy);
  const chars = charCount(typed);
  const over = chars > cap;
  const capText = numberText(cap);
  const cut = numberText(chars - cap);
  const saveError = save.error === null ? failure : errorText(save.error);

  const loadTheirs = () => {
    if (conflict === null) return;
    setKept(typed);
    setBase(conflict.disk);
    setText(conflict.disk);
    setConflict(null);
  };

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-3 px-5 py-4">
        <p className="text-sm text-muted">
          {scope === 'project'
            ? t`Every agent in ${projectName} reads this when a session opens, the orvanta agent and your CLIs alike. Brand context stays in Brand context.`
            : t`Every agent reads this in every project, before the project’s own instructions.`}
        </p>
        {conflict !== null && <ConflictNotice conflict={conflict} typed={typed} onLoadTheirs={loadTheirs} />}
        {kept !== null && (
          <Notice
            tone="info"
            title={t`Loaded the version on disk`}
            action={
              <Button type="outlined" size="small" onClick={() => setText(kept)}>
                {t`Restore your text`}
              </Button>
            }
          >
            {t`What you typed is kept until you close this sheet.`}
          </Notice>
        )}
        <textarea
          aria-label={title}
          value={typed}
          spellCheck={false}
          placeholder={PLACEHOLDER.join('\n')}
          rows={typed === '' ? 6 : 16}
          onChange={(e) => setText(e.target.value)}
          className="w-full rounded-md border border-border bg-surface px-3 py-2 font-mono text-[13px] outline-none focus:border-accent focus:ring-[3px] focus:ring-accent-soft"
        />
        <Meter chars={chars} cap={cap} />
        <p className={cn('text-[12.5px] text-muted', over && 'text-warn')}>
          {over
            ? t`Agents read the first ${capText} and a line naming this file. Cut ${cut} to fit.`
            : typed.trim() !== ''
              ? t`Agents see it from their next session.`
              : scope === 'project'
                ? t`Save creates AGENTS.md in this project’s folder.`
                : t`Save creates AGENTS.md in your folder for all projects.`}
        </p>
        {saveError !== null && (
          <Notice tone="bad" title={t`Couldn’t save`}>
            {saveError}
          </Notice>
        )}
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          <>
            <Button disabled={(typed === opened && conflict === null) || save.busy} loading={save.busy} onClick={() => void save.run()}>
              {t`Save`}
            </Button>
            <Button
              type="text"
              onClick={() => {
                setFailure(null);
                skillsApi.openFolder(ctx.projectId, scope, null).catch((e: unknown) => setFailure(errorText(e)));
              }}
            >
              {t`Open folder`}
            </Button>
          </>
        }
      />
    </div>
  );
}

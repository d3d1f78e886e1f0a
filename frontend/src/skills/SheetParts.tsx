// Pieces of the skills sheets: a section with its heading, the origin tile, the instructions
// rows and the proposals waiting for review.
import { useLingui } from '@lingui/react/macro';
import { Box } from 'lucide-react';
import type { ReactNode } from 'react';

import { Avatar, hueOf, initialsOf } from '../components/ui/Avatar';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Skeleton } from '../components/ui/Skeleton';
import { cn } from '../lib/cn';
import { INSTRUCTIONS_CAP, type Proposal, type Scope, type SkillsConfig } from './api';
import type { SkillsContext } from './openSkills';
import { charCount, instructionsSummary, momentText, numberText, originLabel, sizeText } from './texts';

export function Section({ title, aside, action, children }: { title: string; aside?: ReactNode; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-baseline gap-2">
        <h3 className="text-[13px] font-semibold">{title}</h3>
        {aside !== undefined && <span className="text-[12.5px] text-faint">{aside}</span>}
        {action !== undefined && <span className="ml-auto">{action}</span>}
      </div>
      {children}
    </section>
  );
}

export function OriginTile({ origin, projectId, projectName }: { origin: string; projectId: string; projectName: string }) {
  if (origin === 'project') return <Avatar initials={initialsOf(projectName)} hue={hueOf(projectId)} size={22} />;
  if (origin === 'personal') return <span aria-hidden className="inline-block size-[22px] shrink-0 rounded-md border border-border bg-sunk" />;
  return (
    <span aria-hidden className="inline-flex size-[22px] shrink-0 items-center justify-center rounded-md bg-accent-soft text-accent">
      <Box size={13} />
    </span>
  );
}

function InstructionsRow({ scope, text, cap, ctx, onEdit }: { scope: Scope; text: string; cap: number; ctx: SkillsContext; onEdit: () => void }) {
  const { t } = useLingui();
  const label = originLabel(scope);
  const blank = text.trim() === '';
  const chars = charCount(text);
  const over = chars > cap;
  const projectName = ctx.projectName;
  const capText = numberText(cap);
  let second: ReactNode;
  if (blank) second = scope === 'personal' ? t`Nothing yet · what every agent should know, in every project` : t`Nothing yet · rules, names and things to avoid in ${projectName}`;
  else if (over)
    second = (
      <>
        <span className="text-warn">{t`Cut at ${capText} characters`}</span>
        {' · '}
        {instructionsSummary(text)}
      </>
    );
  else second = instructionsSummary(text);
  return (
    <li className="flex items-center gap-3 px-3 py-2.5">
      <OriginTile origin={scope} projectId={ctx.projectId} projectName={projectName} />
      <div className="min-w-0 flex-1">
        <div className="flex items-baseline gap-2">
          <span className="font-medium">{label}</span>
          {!blank && (
            <span data-over={over || undefined} className={cn('text-[12px] text-faint', over && 'text-warn')}>
              {`${numberText(chars)} / ${capText}`}
            </span>
          )}
        </div>
        <p className="truncate text-[12.5px] text-muted">{second}</p>
      </div>
      <Button type="outlined" size="small" aria-label={blank ? t`Write ${label}` : t`Edit ${label}`} onClick={onEdit}>
        {blank ? t`Write` : t`Edit`}
      </Button>
    </li>
  );
}

export function InstructionsRows({ config, ctx, onEdit }: { config: SkillsConfig | null; ctx: SkillsContext; onEdit: (scope: Scope) => void }) {
  if (config === null) return <Skeleton className="h-24 w-full" />;
  return (
    <ul className="divide-y divide-border rounded-lg border border-border">
      {(['personal', 'project'] as const).map((scope) => {
        const entry = config.instructions.find((i) => i.scope === scope);
        return <InstructionsRow key={scope} scope={scope} text={entry?.text ?? ''} cap={entry?.cap ?? INSTRUCTIONS_CAP} ctx={ctx} onEdit={() => onEdit(scope)} />;
      })}
    </ul>
  );
}

function proposalLine(p: Proposal, taintText: string, filesText: string): string {
  return [p.agentName, p.sessionName, p.proposedAt > 0 ? momentText(p.proposedAt) : '', p.taint ? taintText : '', filesText, sizeText(p.bytes)].filter((s) => s !== '').join(' · ');
}

export function ProposalRows({ proposals, onReview }: { proposals: readonly Proposal[]; onReview: (p: { sessionId: string; viewId: string; name: string }) => void }) {
  const { t } = useLingui();
  return (
    <Section title={t`Proposed by agents`} aside={t`Nothing is installed until you do`}>
      <ul className="divide-y divide-border rounded-lg border border-border">
        {proposals.map((p) => {
          const mark = p.replaces === 'project' || p.replaces === 'personal' ? t`Changes yours` : p.replaces === 'builtin' ? t`Replaces a built-in` : t`New`;
          const files = p.files === 1 ? t`1 file` : t`${numberText(p.files)} files`;
          const name = p.name;
          const review = () => onReview({ sessionId: p.sessionId, viewId: p.viewId, name });
          return (
            <li
              key={`${p.sessionId}/${p.viewId}`}
              role="button"
              tabIndex={0}
              aria-label={t`Review ${name}`}
              onClick={review}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  review();
                }
              }}
              className="flex cursor-pointer items-center gap-3 px-3 py-2.5 outline-none hover:bg-sunk focus-visible:ring-[3px] focus-visible:ring-accent-soft"
            >
              {p.cli ? <Avatar initials={initialsOf(p.agentName)} hue={hueOf(p.agentName)} size={22} /> : <Badge tone="info">OV</Badge>}
              <div className="min-w-0 flex-1">
                <div className="flex items-baseline gap-2">
                  <span className="font-medium">{p.name}</span>
                  <span className="text-[12px] text-faint">{mark}</span>
                </div>
                <p className="truncate text-[12.5px] text-muted">{proposalLine(p, t`read the web`, files)}</p>
              </div>
              <Badge tone="warn">{t`Needs review`}</Badge>
            </li>
          );
        })}
      </ul>
    </Section>
  );
}

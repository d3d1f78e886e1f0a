// A proposed skill as the session panel shows it: its name, where it stands, what was refused,
// and the way to its review.
import { useLingui } from '@lingui/react/macro';
import { Puzzle } from 'lucide-react';

import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { requestProposalReview } from './openSkills';
import { RefusalRows } from './ReviewParts';
import { momentText, numberText, sizeText } from './texts';
import type { Refusal } from './transferApi';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const time = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export interface CardProposal {
  name: string;
  description: string;
  agentName: string;
  state: string;
  files: number;
  bytes: number;
  refusals: Refusal[];
  installedAt: number | null;
  installedScope: string;
  declinedAt: number | null;
}

/** The proposal a view of kind `skill` holds; anything of the wrong type reads as empty. */
export function cardProposal(skill: unknown, title: string): CardProposal {
  const s = isObj(skill) ? skill : {};
  return {
    name: str(s.name) || title,
    description: str(s.description),
    agentName: str(s.agentName),
    state: str(s.state),
    files: typeof s.files === 'number' ? s.files : 0,
    bytes: typeof s.bytes === 'number' ? s.bytes : 0,
    refusals: Array.isArray(s.refusals) ? s.refusals.filter(isObj).map((r) => ({ path: str(r.path), kind: str(r.kind), why: str(r.why) })) : [],
    installedAt: time(s.installedAt),
    installedScope: str(s.installedScope),
    declinedAt: time(s.declinedAt),
  };
}

function StateBadge({ p }: { p: CardProposal }) {
  const { t } = useLingui();
  if (p.state === 'installed') {
    const at = p.installedAt === null ? '' : momentText(p.installedAt);
    return <Badge tone="ok">{p.installedScope === 'personal' ? t`Installed for all your projects · ${at}` : t`Installed for this project · ${at}`}</Badge>;
  }
  if (p.state === 'declined') {
    const at = p.declinedAt === null ? null : momentText(p.declinedAt);
    return <Badge tone="neutral">{at === null ? t`Declined` : t`Declined · ${at}`}</Badge>;
  }
  if (p.state === 'refused') return <Badge tone="bad">{t`Can’t install this skill`}</Badge>;
  return <Badge tone="warn">{t`Needs review`}</Badge>;
}

export interface ProposalCardProps {
  skill: unknown;
  title: string;
  sessionId: string;
  viewId: string;
  projectId: string;
  projectName: string;
}

export function ProposalCard({ skill, title, sessionId, viewId, projectId, projectName }: ProposalCardProps) {
  const { t } = useLingui();
  const p = cardProposal(skill, title);
  const files = p.files === 1 ? t`1 file` : t`${numberText(p.files)} files`;
  const line = [p.agentName, p.state === 'refused' ? '' : files, p.state === 'refused' ? '' : sizeText(p.bytes)].filter((s) => s !== '').join(' · ');
  return (
    <div data-skill-card={p.state} className="flex h-full justify-center overflow-auto p-6">
      <div className="flex w-full max-w-[34rem] flex-col gap-3 self-start rounded-lg border border-border bg-surface p-4">
        <div className="flex items-center gap-2.5">
          <Puzzle aria-hidden size={18} className="shrink-0 text-muted" />
          <h3 className="min-w-0 flex-1 truncate font-mono text-[15px] font-semibold">{p.name}</h3>
          <StateBadge p={p} />
        </div>
        {p.description !== '' && <p className="text-sm">{p.description}</p>}
        {line !== '' && <p className="text-[12.5px] text-muted">{line}</p>}
        {p.refusals.length > 0 && <RefusalRows refusals={p.refusals} />}
        <Button type={p.state === 'proposed' ? 'default' : 'outlined'} className="self-start" onClick={() => requestProposalReview({ projectId, projectName, sessionId, viewId, name: p.name })}>
          {t`Review…`}
        </Button>
      </div>
    </div>
  );
}

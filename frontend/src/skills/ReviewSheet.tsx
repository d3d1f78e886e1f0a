// The review of a skill an agent proposed: what installing it for a scope would change, and the
// install (pinned to the reviewed content by its digest) or the decline.
import { Trans, useLingui } from '@lingui/react/macro';
import { useEffect, useRef, useState, type ReactNode } from 'react';

import { RadioGroup } from '../components/form/RadioGroup';
import { Avatar, hueOf, initialsOf } from '../components/ui/Avatar';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { errorText } from '../lib/errorText';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { SheetFooter } from '../panels/PanelFooters';
import { useProjectPanels } from '../panels/ProjectPanels';
import { errorCode, skillsApi, type Scope } from './api';
import type { SkillsContext } from './openSkills';
import { FilesBlock, RefusalRows, SkillMdBlock, WhatChanges, webHosts } from './ReviewParts';
import { Section } from './SheetParts';
import { invalidateSkills, singleFlight } from './skillsState';
import { momentText, numberText } from './texts';
import { transferApi, type ProposalReview } from './transferApi';

export interface ProposalRef {
  sessionId: string;
  viewId: string;
  name: string;
}

type Outcome = { kind: 'installed'; scope: Scope; at: number | null; warning?: string | null } | { kind: 'declined'; at: number | null } | { kind: 'stale' } | null;

export const reviewKey = (userId: string, p: ProposalRef, scope: Scope) => `review\n${userId}\n${p.sessionId}\n${p.viewId}\n${scope}`;

function outcomeOf(review: ProposalReview | undefined, chosen: Scope): Outcome {
  if (review === undefined) return null;
  if (review.state === 'installed' && review.installedAt !== null) return { kind: 'installed', scope: review.installedScope === 'personal' ? 'personal' : review.installedScope === 'project' ? 'project' : chosen, at: review.installedAt };
  if (review.state === 'declined') return { kind: 'declined', at: null };
  return null;
}

function OutcomeNotice({ outcome, name, agent }: { outcome: Outcome; name: string; agent: string }) {
  const { t } = useLingui();
  if (outcome === null) return null;
  if (outcome.kind === 'installed') {
    const at = outcome.at === null ? '' : momentText(outcome.at);
    return (
      <>
        <Notice tone="ok" title={outcome.scope === 'personal' ? t`Installed for all your projects · ${at}` : t`Installed for this project · ${at}`}>
          {t`Run it now in any orvanta agent with /${name}. Agents pick it by themselves from their next session; this session’s CLI agents have it already.`}
        </Notice>
        {outcome.warning && (
          <Notice tone="warn" title={t`The session didn’t keep the decision`}>
            {outcome.warning}
          </Notice>
        )}
      </>
    );
  }
  if (outcome.kind === 'stale')
    return <Notice tone="warn" title={t`Changed since you opened it`}>{t`The agent changed the draft after this review opened. Nothing was installed. Review the new version before you install it.`}</Notice>;
  const at = outcome.at === null ? null : momentText(outcome.at);
  const folder = `work/skills/${name}/`;
  return (
    <Notice tone="neutral" title={at === null ? t`Declined` : t`Declined · ${at}`}>
      {t`${agent} was told. The draft stays in ${folder} in the session’s folder.`}
    </Notice>
  );
}

function Drafted({ review }: { review: ProposalReview }) {
  const agent = review.agentName;
  const session = review.sessionName;
  const at = review.proposedAt === null ? '' : momentText(review.proposedAt);
  return (
    <div className="flex items-center gap-2 text-[13px] text-muted">
      {review.cli ? <Avatar initials={initialsOf(agent)} hue={hueOf(agent)} size={22} /> : <Badge tone="info">OV</Badge>}
      <span>
        <Trans>
          Drafted by <b className="text-text">{agent}</b> in <b className="text-text">{session}</b> · {at}
        </Trans>
      </span>
    </div>
  );
}

function Cautions({ review }: { review: ProposalReview }) {
  const { t } = useLingui();
  const hosts = webHosts(review.taintDetails);
  const first = hosts.slice(0, 3).join(', ');
  const more = numberText(hosts.length - 3);
  return (
    <>
      {review.tainted && (
        <Notice tone="warn" title={t`This conversation read the web`}>
          {hosts.length === 0
            ? t`It read a web page before drafting. A web page can tell an agent what to write; read the SKILL.md before you install.`
            : hosts.length <= 3
              ? t`It read ${first} before drafting. A web page can tell an agent what to write; read the SKILL.md before you install.`
              : t`It read ${first} and ${more} more before drafting. A web page can tell an agent what to write; read the SKILL.md before you install.`}
        </Notice>
      )}
      {review.cli && <Notice tone="info">{t`orvanta can’t tell what a CLI agent read before drafting. Read the SKILL.md before you install.`}</Notice>}
    </>
  );
}

function Refused({ review }: { review: ProposalReview }) {
  const { t } = useLingui();
  const refusals = review.refusals ?? [];
  const count = numberText(refusals.length);
  const agent = review.agentName;
  return (
    <>
      <Notice tone="bad" title={t`Can’t install this skill`}>
        {refusals.length === 1
          ? t`1 file breaks the install rules. Nothing was copied. ${agent} was told what to fix; it can propose the skill again.`
          : t`${count} files break the install rules. Nothing was copied. ${agent} was told what to fix; it can propose the skill again.`}
      </Notice>
      <Section title={t`What was refused`} aside={refusals.length === 1 ? t`1 file` : t`${count} files`}>
        <RefusalRows refusals={refusals} />
      </Section>
    </>
  );
}

interface BodyProps {
  review: ProposalReview;
  outcome: Outcome;
  scope: Scope;
  onScope: (scope: Scope) => void;
  busy: boolean;
  ctx: SkillsContext;
}

function ReviewBody({ review, outcome, scope, onScope, busy, ctx }: BodyProps) {
  const { t } = useLingui();
  const { projectName } = ctx;
  const refused = review.refusals !== null;
  const installed = outcome?.kind === 'installed';
  const declined = outcome?.kind === 'declined';
  const shownScope = outcome?.kind === 'installed' ? outcome.scope : scope;
  return (
    <>
      {refused && <Refused review={review} />}
      <div className="flex flex-col gap-1">
        <h3 className="font-mono text-[15px] font-semibold">{review.name}</h3>
        {review.description !== '' && <p className="text-sm">{review.description}</p>}
      </div>
      <Drafted review={review} />
      {!installed && !refused && <Cautions review={review} />}
      {!refused && !installed && !declined && (
        <Section title={t`Install for`}>
          <RadioGroup
            aria-label={t`Install for`}
            value={scope}
            onChange={(v) => onScope(v === 'personal' ? 'personal' : 'project')}
            options={[
              { value: 'project', label: t`This project · ${projectName}`, aside: t`Only sessions in this project`, disabled: busy },
              { value: 'personal', label: t`All your projects`, aside: t`Every project on this computer`, disabled: busy },
            ]}
          />
        </Section>
      )}
      {!refused && (
        <WhatChanges
          change={review.change}
          replaces={review.replaces}
          shadowedBy={review.shadowedBy}
          scope={shownScope}
          name={review.name}
          projectName={projectName}
          files={review.files}
          skillMd={review.skillMd}
          oldSkillMd={review.oldSkillMd}
        />
      )}
      {review.skillMd !== null && <SkillMdBlock skillMd={review.skillMd} oldSkillMd={review.oldSkillMd} change={review.change} files={review.files} />}
      {!refused && review.change !== 'changed' && review.files.filter((f) => f.change !== 'removed').length > 1 && <FilesBlock files={review.files} bytes={review.bytes} />}
    </>
  );
}

function DeclineQuestion({ name, busy, onKeep, onDecline }: { name: string; busy: boolean; onKeep: () => void; onDecline: () => void }) {
  const { t } = useLingui();
  const keep = useRef<HTMLButtonElement>(null);
  useEffect(() => keep.current?.focus(), []);
  return (
    <SheetFooter>
      <p role="alert" className="min-w-0 flex-1 text-sm font-medium">
        {t`Decline ${name}? The agent is told; nothing is installed.`}
      </p>
      <Button ref={keep} type="outlined" color="neutral" onClick={onKeep}>
        {t`Keep it`}
      </Button>
      <Button danger disabled={busy} onClick={onDecline}>
        {t`Decline`}
      </Button>
    </SheetFooter>
  );
}

interface FooterProps {
  state: 'loading' | 'empty' | 'refused' | 'declined' | 'stale' | 'installed' | 'ready';
  canInstall: boolean;
  busy: boolean;
  onInstall: () => void;
  onClose: () => void;
  onAgain: () => void;
  onOpenFolder: () => void;
  onAskDecline: () => void;
}

function ReviewFooter(p: FooterProps) {
  const { t } = useLingui();
  const close = (label: ReactNode) => (
    <Button type="outlined" color="neutral" onClick={p.onClose}>
      {label}
    </Button>
  );
  switch (p.state) {
    case 'loading':
      return (
        <SheetFooter>
          <Button disabled>{t`Install`}</Button>
          {close(t`Cancel`)}
        </SheetFooter>
      );
    case 'empty':
    case 'refused':
    case 'declined':
      return <SheetFooter>{close(t`Close`)}</SheetFooter>;
    case 'stale':
      return (
        <SheetFooter>
          <Button onClick={p.onAgain}>{t`Review again`}</Button>
          {close(t`Cancel`)}
        </SheetFooter>
      );
    case 'installed':
      return (
        <SheetFooter>
          <Button onClick={p.onClose}>{t`Done`}</Button>
          <Button type="outlined" onClick={p.onOpenFolder}>
            {t`Open folder`}
          </Button>
        </SheetFooter>
      );
    default:
      return (
        <SheetFooter>
          <Button disabled={!p.canInstall} onClick={p.onInstall}>
            {t`Install`}
          </Button>
          {close(t`Cancel`)}
          <Button data-decline-ask="" type="text" danger disabled={p.busy} className="ml-auto" onClick={p.onAskDecline}>
            {t`Decline…`}
          </Button>
        </SheetFooter>
      );
  }
}

export function ReviewSheet({ ctx, proposal, panelId }: { ctx: SkillsContext; proposal: ProposalRef; panelId: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const [scope, setScope] = useState<Scope>('project');
  const [acted, setActed] = useState<Outcome>(null);
  const [asking, setAsking] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const key = reviewKey(ctx.userId, proposal, scope);
  const review = useRequest(key, () => singleFlight(key, () => transferApi.review(ctx.userId, proposal.sessionId, proposal.viewId, scope)), { keep: true });
  const data = review.data;
  const outcome = acted ?? outcomeOf(data, scope);
  const name = data?.name || proposal.name;

  const installer = useAction(async (digest: string) => {
    setProblem(null);
    try {
      const done = await transferApi.install(ctx.userId, proposal.sessionId, proposal.viewId, scope, digest);
      setActed({ kind: 'installed', scope: done.scope === 'personal' ? 'personal' : done.scope === 'project' ? 'project' : scope, at: done.installedAt, warning: done.warning });
      invalidateSkills(ctx.projectId);
    } catch (e) {
      const code = errorCode(e);
      if (code === 'changed') setActed({ kind: 'stale' });
      else if (code === 'refused') review.reload();
      else setProblem(errorText(e));
    }
  });
  const decliner = useAction(async () => {
    setProblem(null);
    try {
      const done = await transferApi.decline(ctx.userId, proposal.sessionId, proposal.viewId);
      setAsking(false);
      setActed({ kind: 'declined', at: done.declinedAt });
      invalidateSkills(ctx.projectId);
    } catch (e) {
      setProblem(errorText(e));
    }
  });
  const busy = installer.busy || decliner.busy;
  const chooseScope = (next: Scope) => {
    setAsking(false);
    setScope(next);
  };
  const keepIt = () => {
    setAsking(false);
    requestAnimationFrame(() => root.current?.querySelector<HTMLButtonElement>('[data-decline-ask]')?.focus());
  };
  const again = () => {
    setActed(null);
    review.reload();
  };
  const openFolder = () => {
    setProblem(null);
    if (outcome?.kind === 'installed') skillsApi.openFolder(ctx.projectId, outcome.scope, name).catch((e: unknown) => setProblem(errorText(e)));
  };

  const refused = data?.refusals != null;
  const state: FooterProps['state'] =
    data === undefined ? (review.loading ? 'loading' : 'empty') : outcome?.kind === 'stale' ? 'stale' : outcome?.kind === 'installed' ? 'installed' : refused ? 'refused' : outcome?.kind === 'declined' ? 'declined' : 'ready';
  const canInstall = !review.loading && !busy && data?.digest != null && data.change !== 'same';
  const folder = name === '' ? null : `work/skills/${name}/`;

  return (
    <div ref={root} className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        {data !== undefined && <OutcomeNotice outcome={outcome} name={name} agent={data.agentName} />}
        {review.error !== null && review.error !== undefined && !review.loading && (
          <Notice
            tone="bad"
            title={data === undefined ? t`Couldn’t read the proposal` : undefined}
            action={
              data === undefined ? (
                <Button type="outlined" size="small" onClick={review.reload}>
                  {t`Retry`}
                </Button>
              ) : undefined
            }
          >
            {errorText(review.error)}
          </Notice>
        )}
        {problem !== null && <Notice tone="bad">{problem}</Notice>}
        {data === undefined && review.loading && (
          <>
            <p className="text-sm text-muted">{folder === null ? t`Checking the draft…` : t`Checking ${folder}…`}</p>
            <Skeleton className="h-10 w-full" />
            <Skeleton className="h-40 w-full" />
          </>
        )}
        {data !== undefined && <ReviewBody review={data} outcome={outcome} scope={scope} onScope={chooseScope} busy={busy} ctx={ctx} />}
      </div>
      {asking && state === 'ready' ? (
        <DeclineQuestion name={name} busy={busy} onKeep={keepIt} onDecline={() => void decliner.run()} />
      ) : (
        <ReviewFooter
          state={state}
          canInstall={canInstall}
          busy={busy}
          onInstall={() => data?.digest != null && void installer.run(data.digest)}
          onClose={() => close(panelId)}
          onAgain={again}
          onOpenFolder={openFolder}
          onAskDecline={() => setAsking(true)}
        />
      )}
    </div>
  );
}

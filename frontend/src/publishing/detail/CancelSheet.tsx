// Cancelling what is not sent yet, or a schedule a platform holds. Only a post the platform holds
// needs the platform (and so this computer's tokens) to act; the rest is closed on the server.
import { plural, t as say } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { platformName } from '../../content/model/mediaTypes';
import { raisePublicationsChanged } from '../../content/model/placements';
import { formatFull } from '../../i18n/time';
import { useAction } from '../../lib/useAction';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { useChannelsWorkspace } from '../../workspace/ChannelsWorkspace';
import { useAllPages } from '../../workspace/loaders';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { DestinationPair } from '../../workspace/records';
import { AuthorizeBanner } from '../publish/AuthorizeBanner';
import { scheduledInFuture } from '../schedule';
import { isAuthorizationFailure, targetNeeds } from '../screen/overdue';
import { zoneOf } from '../screen/publishingModel';
import { cancelOnlyClosesHere, isCancellable, publishErrorText, targetLabel } from '../states';
import { readPublication, type DetailPublication, type DetailTarget } from './publicationModel';

const NO_ACCOUNTS: readonly DestinationPair[] = [];

/** The note after a cancel: how many accounts are cancelled now. */
export function cancelledNote(answer: unknown, title: string): string {
  const cancelled = readPublication(answer)?.targets.filter((target) => target.state === 'cancelled').length ?? 0;
  const accounts = plural(cancelled, { one: '# account', other: '# accounts' });
  return say`Cancelled ${accounts} for ${title}. Check the post for the actual result of each account.`;
}

export interface CancelSheetProps {
  panelId: string;
  publication: DetailPublication;
  onAnswer: (answer: unknown) => void;
}

export function CancelSheet({ panelId, publication, onAnswer }: CancelSheetProps) {
  const { t } = useLingui();
  const { request, paused, setNotice } = useProjectWorkspace();
  const { local, localRevision } = useChannelsWorkspace();
  const { close } = useProjectPanels();
  const [now] = useState(() => Date.now());
  // The local token status when a cancel was refused for lack of authorization.
  const [refusedAt, setRefusedAt] = useState<{ local: unknown; revision: number } | null>(null);
  const accountList = useAllPages<DestinationPair>('/social/destinations');
  const accounts = accountList.data?.items ?? NO_ACCOUNTS;

  const future = publication.targets.filter((target) => scheduledInFuture(target, now));
  const affected = publication.targets.filter((target) => isCancellable(target, now));
  const others = publication.targets.filter((target) => !affected.includes(target));
  const provider = publication.targets[0]?.provider ?? '';
  const platform = platformName(provider);
  const title = publication.title;
  const affectedNames = affected.map((target) => target.destinationName).join(', ');
  const otherNames = others.map((target) => `${target.destinationName} · ${targetLabel(target).toLocaleLowerCase()}`).join(', ');
  const closesHere = affected.some(cancelOnlyClosesHere);
  const schedule = future.length > 0;
  const blocked = refusedAt !== null && refusedAt.local === local && refusedAt.revision === localRevision;

  // A refusal for lack of authorization is no failure to show: the sheet asks to authorize instead.
  const cancelling = useAction(async () => {
    setRefusedAt(null);
    try {
      const path = `/publications/${encodeURIComponent(publication.id)}/cancel`;
      const answer = await request(path, schedule ? { method: 'POST', body: '{}', channels: targetNeeds(future, accounts) } : { method: 'POST' });
      onAnswer(answer);
      raisePublicationsChanged();
      setNotice(cancelledNote(answer, title));
      close(panelId);
    } catch (failure) {
      if (!isAuthorizationFailure(failure)) throw failure;
      setRefusedAt({ local, revision: localRevision });
    }
  });
  const busy = cancelling.busy;
  const error = cancelling.error === null ? '' : publishErrorText(cancelling.error, provider);
  const cancel = () => {
    if (!paused && !blocked) void cancelling.run();
  };

  const held: DetailTarget | undefined = future[0];
  const page = held?.destinationName ?? '';
  const heldAt = held?.dueAt === null || held?.dueAt === undefined ? '' : formatFull(held.dueAt, zoneOf(publication));
  const heldAccount = held === undefined ? null : (accounts.find((pair) => pair.destination.id === held.destinationId) ?? null);
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-3 px-5 py-4 text-sm">
        {schedule ? (
          provider === 'youtube' ? (
            <>
              <p className="font-semibold">{t`Cancel the scheduled time for this video?`}</p>
              <p>{t`YouTube keeps the video private on your channel. Delete it in YouTube Studio if you don’t need it.`}</p>
            </>
          ) : (
            <>
              <p className="font-semibold">{t`Cancel the schedule for ${title}?`}</p>
              <p>{t`${platform} won’t publish it at its time. Accounts: ${affectedNames}.`}</p>
            </>
          )
        ) : (
          <>
            <p className="font-semibold">{t`Cancel ${title}?`}</p>
            <p>{closesHere ? t`These accounts will be cancelled: ${affectedNames}.` : t`These accounts have not been sent and will be cancelled: ${affectedNames}.`}</p>
          </>
        )}
        {closesHere && <p>{t`An account whose data was deleted may already have this post; orvanta can no longer check it. Cancelling only closes it here.`}</p>}
        {others.length > 0 && <p className="text-muted">{t`Not affected: ${otherNames}. orvanta cannot delete or recall a post that ${platform} has accepted.`}</p>}
        {!schedule && <p className="text-muted">{t`If sending starts at the same moment, the server decides which happened first; you will see the actual result in the post.`}</p>}
        {refusedAt !== null && (
          <div className="flex flex-col gap-1" role="alert">
            <AuthorizeBanner platform={provider} account={heldAccount} parentPanel={panelId} />
            <p className="font-semibold">{t`${platform} didn’t cancel this post.`}</p>
            <p>{t`${page} isn’t authorized on this computer. The post is still scheduled for ${heldAt}.`}</p>
            {blocked && <p>{provider === 'facebook' ? t`Authorize the Page here, then cancel again.` : t`Authorize the account here, then cancel again.`}</p>}
          </div>
        )}
        {error !== '' && (
          <Notice tone="bad" role="alert">
            {error}
          </Notice>
        )}
      </div>
      <SheetFooter>
        <Button color="danger" disabled={busy || paused || blocked || affected.length === 0} loading={busy} onClick={cancel}>
          {schedule ? t`Cancel schedule` : t`Cancel unsent accounts`}
        </Button>
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {schedule ? t`Keep it` : t`Keep post`}
        </Button>
      </SheetFooter>
    </div>
  );
}

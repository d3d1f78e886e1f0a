// Moving a publication to a new time on the platform that holds it (YouTube and Facebook only):
// the accounts not yet handed over, or held for a time still ahead, move; the others stay.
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
import { useAllPages } from '../../workspace/loaders';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { DestinationPair } from '../../workspace/records';
import { AuthorizeBanner } from '../publish/AuthorizeBanner';
import { ConsentCheck, rescheduleConsent } from '../rules';
import { canHoldPosts, choiceFields, DAY, defaultChoice, fallbackWindow, isMovable, resolveChoice, SchedulePicker, scheduledInFuture, useNow, type ScheduleChoice } from '../schedule';
import { isAuthorizationFailure, targetNeeds } from '../screen/overdue';
import { zoneOf } from '../screen/publishingModel';
import { publishErrorText, targetLabel } from '../states';
import type { DetailPublication, DetailTarget } from './publicationModel';

const NO_ACCOUNTS: readonly DestinationPair[] = [];

/** The first time offered: the current one when it is still far enough ahead, else a day from now. */
export function initialChoice(publication: DetailPublication, target: DetailTarget | null, now: number): ScheduleChoice {
  const platform = publication.targets[0]?.provider ?? '';
  const window = fallbackWindow(platform);
  const dueText = target?.dueAt ?? publication.dueAt;
  const due = dueText === null ? NaN : Date.parse(dueText);
  const base = !Number.isNaN(due) && due > now + (window?.min ?? 0) ? due : now + DAY;
  return defaultChoice(base, zoneOf(publication));
}

/** The accounts a new time moves, and those it leaves. */
export function movingTargets(publication: DetailPublication, now: number): { moving: DetailTarget[]; staying: DetailTarget[] } {
  const moving = publication.targets.filter((target) => isMovable(target) || scheduledInFuture(target, now));
  return { moving, staying: publication.targets.filter((target) => !moving.includes(target)) };
}

export interface RescheduleSheetProps {
  panelId: string;
  publication: DetailPublication;
  target: DetailTarget | null;
  onAnswer: (answer: unknown) => void;
}

export function RescheduleSheet({ panelId, publication, target, onAnswer }: RescheduleSheetProps) {
  const { t } = useLingui();
  const { request, paused, setNotice } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const now = useNow();
  const [choice, setChoice] = useState(() => initialChoice(publication, target, Date.now()));
  const [consented, setConsented] = useState(false);
  const [problem, setProblem] = useState('');
  const [authorize, setAuthorize] = useState(false);
  const accountList = useAllPages<DestinationPair>('/social/destinations');
  const accounts = accountList.data?.items ?? NO_ACCOUNTS;
  const provider = publication.targets[0]?.provider ?? '';
  const platform = platformName(provider);
  const window = fallbackWindow(provider);
  const consent = canHoldPosts(provider) ? rescheduleConsent(provider) : null;
  const zone = zoneOf(publication);
  const { moving, staying } = movingTargets(publication, now);
  const dueText = target?.dueAt ?? publication.dueAt;
  const current = dueText === null ? '' : formatFull(dueText, zone);
  const named = (list: readonly DetailTarget[]) => list.map((tg) => `${tg.destinationName} (${targetLabel(tg).toLocaleLowerCase()})`).join(', ');
  const movingNames = moving.length === 0 ? t`none` : moving.map((tg) => tg.destinationName).join(', ');
  const stayingNames = named(staying);

  // A refusal for lack of authorization is no failure to show: the sheet asks to authorize instead.
  const saving = useAction(async (textVersion: string, instant: number) => {
    try {
      const body = JSON.stringify({ version: publication.version, ...choiceFields(choice), consent: { textVersion, accepted: true } });
      const answer = await request(`/publications/${encodeURIComponent(publication.id)}/reschedule`, { method: 'POST', body, channels: targetNeeds(moving, accounts) });
      onAnswer(answer);
      raisePublicationsChanged();
      const title = publication.title;
      const due = formatFull(instant, zone);
      setNotice(t`${title} is scheduled on ${platform} for ${due}. Accounts already published are not sent again.`);
      close(panelId);
    } catch (error) {
      if (!isAuthorizationFailure(error)) throw error;
      setAuthorize(true);
    }
  });
  const busy = saving.busy;
  // What is wrong with the choice, else why the server refused it.
  const shownProblem = problem !== '' ? problem : saving.error === null ? '' : publishErrorText(saving.error, provider);
  const save = () => {
    if (busy || paused) return;
    const resolved = resolveChoice(choice, window, Date.now());
    setAuthorize(false);
    if (resolved.problem !== '') return setProblem(resolved.problem);
    if (!consented) return setProblem(t`Confirm consent for the new time.`);
    if (consent === null || window === undefined || resolved.instant === undefined) return setProblem(t`${platform} posts can’t be scheduled through orvanta.`);
    setProblem('');
    void saving.run(consent.textVersion, resolved.instant);
  };

  const firstMoving = moving[0];
  const account = firstMoving === undefined ? null : (accounts.find((pair) => pair.destination.id === firstMoving.destinationId) ?? null);
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-3 px-5 py-4 text-sm">
        <h3 className="font-semibold">{publication.title}</h3>
        {current !== '' && <p className="text-muted">{t`Currently ${current}`}</p>}
        <SchedulePicker choice={choice} onChange={setChoice} {...(window === undefined ? {} : { window })} />
        <p>
          {t`Moves to the new time: ${movingNames}.`}
          {staying.length > 0 && ` ${t`Not moved: ${stayingNames}.`}`}
        </p>
        {consent !== null && <ConsentCheck consent={consent} checked={consented} onChange={setConsented} disabled={busy} />}
        {authorize && (
          <div className="flex flex-col gap-1">
            <AuthorizeBanner platform={provider} account={account} parentPanel={panelId} />
            <p>{t`Authorize it on this computer, then save the new time again. Nothing changed.`}</p>
          </div>
        )}
        {shownProblem !== '' && (
          <Notice tone="bad" role="alert">
            {shownProblem}
          </Notice>
        )}
      </div>
      <SheetFooter>
        <Button disabled={busy || paused} loading={busy} onClick={save}>
          {t`Save new time`}
        </Button>
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Keep current time`}
        </Button>
      </SheetFooter>
    </div>
  );
}

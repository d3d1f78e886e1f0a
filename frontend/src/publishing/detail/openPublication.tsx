// The way into a publication's sheet, and the sheets it opens above itself.
import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect } from 'react';

import { platformName } from '../../content/model/mediaTypes';
import { NARROW_WIDTH, STANDARD_WIDTH, useProjectPanels } from '../../panels/ProjectPanels';
import { registerPublicationOpener } from '../screen/publicationOpener';
import { CancelSheet } from './CancelSheet';
import { PublicationSheet } from './PublicationSheet';
import type { DetailPublication, DetailTarget } from './publicationModel';
import { RescheduleSheet } from './RescheduleSheet';

export type OpenPublication = (jobId: string, parentPanel?: string) => void;

/** Opens the "Publication" sheet of a job (raising it when it is open already). */
export function useOpenPublication(): OpenPublication {
  const { t } = useLingui();
  const { openPanel, raise } = useProjectPanels();

  const openReschedule = useCallback(
    (publication: DetailPublication, target: DetailTarget | null, parentPanel: string, onAnswer: (answer: unknown) => void) => {
      const provider = publication.targets[0]?.provider ?? '';
      const platform = platformName(provider);
      openPanel(
        () => (target !== null ? t`Schedule on ${platform}` : t`Change time`),
        (id) => <RescheduleSheet panelId={id} publication={publication} target={target} onAnswer={onAnswer} />,
        parentPanel,
        STANDARD_WIDTH,
        `publication-time\n${publication.id}`,
      );
    },
    [openPanel, t],
  );

  const openCancel = useCallback(
    (publication: DetailPublication, parentPanel: string, onAnswer: (answer: unknown) => void) => {
      const schedule = publication.targets.some((target) => target.state === 'scheduled_on_platform' && target.dueAt !== null && Date.parse(target.dueAt) > Date.now());
      openPanel(
        () => (schedule ? t`Cancel schedule` : t`Cancel post`),
        (id) => <CancelSheet panelId={id} publication={publication} onAnswer={onAnswer} />,
        parentPanel,
        NARROW_WIDTH,
        `publication-cancel\n${publication.id}`,
      );
    },
    [openPanel, t],
  );

  return useCallback(
    (jobId: string, parentPanel?: string) => {
      const key = `publication\n${jobId}`;
      if (raise(key)) return;
      openPanel(() => t`Publication`, (id) => <PublicationSheet panelId={id} jobId={jobId} openReschedule={openReschedule} openCancel={openCancel} />, parentPanel, STANDARD_WIDTH, key);
    },
    [openPanel, raise, t, openReschedule, openCancel],
  );
}

/** Registers the publication sheet's opener for the lists, calendars and requests while mounted. */
export function usePublicationOpenerRegistration(): OpenPublication {
  const open = useOpenPublication();
  useEffect(() => registerPublicationOpener(open), [open]);
  return open;
}

/** The registration as a component, for a tree inside the project panels. */
export function PublicationOpenerRegistration(): null {
  usePublicationOpenerRegistration();
  return null;
}

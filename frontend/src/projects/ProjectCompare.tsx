// The comparison of a refused save: the newer saved project beside the local draft, which the
// person acknowledges explicitly before the next (still version-checked) save.
import { useLingui } from '@lingui/react/macro';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { ProjectDetails } from './ProjectDetails';
import { ProjectFields } from './ProjectEditor';

export function ProjectCompare({ panelId }: { panelId: string }) {
  const { t } = useLingui();
  const { draft, setDraft } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const latest = draft?.latest;

  if (draft === null || latest === undefined) {
    return (
      <div className="flex flex-col items-start gap-3 p-5">
        <p data-panel-focus tabIndex={-1} className="outline-none">
          {t`No comparison is pending.`}
        </p>
        <Button type="outlined" onClick={() => close(panelId)}>
          {t`Back to editor`}
        </Button>
      </div>
    );
  }

  const latestVersion = latest.version;
  const draftVersion = draft.version;
  const projectId = draft.projectId ?? '';
  const refused = latest.archived || draft.unavailable;
  const acknowledge = () =>
    setDraft((held) =>
      held === null || held.key !== draft.key || held.latest === undefined
        ? held
        : { ...held, version: held.latest.version, latest: undefined, error: '', fields: {} },
    );

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-5 p-5">
        <h3 data-panel-focus tabIndex={-1} className="text-base font-semibold outline-none">
          {t`Review before another save`}
        </h3>
        <Notice tone="info">
          {t`Your local draft has not been applied. Compare every saved field and reconcile your local entries. Acknowledgement does not save; the next save is still version-checked.`}
        </Notice>
        <section aria-label={t`Latest saved project`} className="flex flex-col gap-2">
          <h4 className="font-semibold">{t`Latest saved project`}</h4>
          <p className="text-[13px] text-muted">{t`Latest saved · version ${latestVersion}`}</p>
          <ProjectDetails project={latest} />
        </section>
        <section aria-label={t`Editable local draft`} className="flex flex-col gap-2">
          <h4 className="font-semibold">{t`Editable local draft`}</h4>
          <p className="text-[13px] text-muted">{t`Your editable draft · based on version ${draftVersion}`}</p>
          <p className="text-[13px] text-muted">{t`Local profile started from an active project. Project ID: ${projectId}.`}</p>
          <ProjectFields draft={draft} />
        </section>
        {latest.archived && (
          <Notice tone="warn">{t`The latest project is archived and read-only. It cannot be acknowledged into a writable state.`}</Notice>
        )}
      </div>
      <SheetFooter>
        <Button disabled={refused} onClick={acknowledge}>
          {t`Acknowledge version ${latestVersion}`}
        </Button>
      </SheetFooter>
    </div>
  );
}

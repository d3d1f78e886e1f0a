// The newer saved version a refused save brought back, shown beside the draft kept whole.
import { useLingui } from '@lingui/react/macro';

import { Button } from '../../components/ui/Button';
import { changeDraft, type ContentDraft } from './draft';
import { useEditorWorkspace } from './workspace';

export function Comparison({ draft }: { draft: ContentDraft }) {
  const { t } = useLingui();
  const { setDraft } = useEditorWorkspace();
  const latest = draft.latest;
  if (latest === undefined) return null;
  const latestVersion = latest.currentRevision?.number ?? latest.version;
  const shared = latest.currentRevision?.variants.shared;
  const archived = latest.archivedAt !== undefined && latest.archivedAt !== null;
  const accept = () =>
    setDraft((held) => {
      if (held === null || held.key !== draft.key || held.latest === undefined) return held;
      return { ...changeDraft(held, { version: held.latest.version, latest: undefined }), note: t`Compared. Choose Save to replace the other version.` };
    });
  return (
    <section className="flex flex-col gap-2 rounded-lg border border-warn bg-warn-soft p-3" aria-labelledby="latest-comparison" data-latest-comparison>
      <h3 id="latest-comparison" className="text-sm font-semibold">
        {t`Latest saved comparison`}
      </h3>
      <p className="text-sm font-medium">{t`Saved elsewhere · version ${latestVersion}`}</p>
      <div className="flex flex-col gap-1 rounded-md bg-surface p-2 text-sm" data-latest-copy>
        {latest.currentRevision?.internalTitle !== undefined && <p className="font-medium">{latest.currentRevision.internalTitle}</p>}
        <p className="whitespace-pre-wrap">{shared?.body ?? ''}</p>
        {(shared?.publicTitle ?? '') !== '' && <p className="text-muted">{shared?.publicTitle}</p>}
        {(shared?.linkUrl ?? '') !== '' && <p className="text-muted break-all">{shared?.linkUrl}</p>}
      </div>
      <p className="text-sm">
        {t`This post was saved somewhere else while you edited. Your edits are still here. Compare, then save again to replace that version.`}
      </p>
      <div>
        <Button size="small" type="outlined" disabled={archived || draft.busy} onClick={accept}>
          {t`I compared — let me save`}
        </Button>
      </div>
    </section>
  );
}

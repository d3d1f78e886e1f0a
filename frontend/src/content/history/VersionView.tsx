// One saved revision of a post: every variant as it reads, a check per variant, and restoring it
// through the editor (saving adds it as the newest revision; nothing earlier is lost).
import { useLingui } from '@lingui/react/macro';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { useRequest } from '../../lib/useRequest';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { readContentRecord, readRevision, variantKeys, variantLabel } from '../detail/contentParts';
import { VariantPreview } from '../detail/VariantPreview';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import type { ContentRecord, ContentRevision, ContentVariant } from '../../workspace/records';
import { contentSaveErrorText } from '../model/contentErrors';

export interface VersionViewProps {
  contentId: string;
  revisionId: string;
  projectArchived: boolean;
  onCheck: (revisionId: string, variantKey: string) => void;
  onRestore: (revision: ContentRevision, item: ContentRecord) => void;
}

export function VersionView({ contentId, revisionId, projectArchived, onCheck, onRestore }: VersionViewProps) {
  const { t } = useLingui();
  const { request, paused } = useProjectWorkspace();
  const content = useContentWorkspace();
  const path = `/content/${encodeURIComponent(contentId)}/revisions/${encodeURIComponent(revisionId)}`;
  const read = useRequest(paused ? null : path, async (signal) => {
    const revision = readRevision(await request(path, { signal }));
    if (revision === undefined) throw new Error('The revision answer is incomplete');
    return revision;
  });
  const revision = read.data;
  const item = readContentRecord(content.records.get(contentId));
  const restorable =
    item !== undefined && item.archivedAt === null && !projectArchived && content.draft === null && revision !== undefined && !read.loading;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        {read.loading && (
          <p role="status" data-panel-focus tabIndex={-1} className="text-sm text-muted outline-none">
            {t`Loading this version…`}
          </p>
        )}
        {read.error !== null && (
          <Notice
            tone="bad"
            action={
              <Button type="outlined" size="small" onClick={read.reload}>
                {t`Try again`}
              </Button>
            }
          >
            {contentSaveErrorText(read.error)}
          </Notice>
        )}
        {revision !== undefined && (
          <>
            <h3 data-panel-focus tabIndex={-1} className="text-base font-semibold break-words outline-none">
              {revision.internalTitle}
            </h3>
            {variantKeys(revision).map((key) => {
              const channel = variantLabel(key);
              return (
                <section key={key} className="flex flex-col gap-2 rounded-md border border-border p-3">
                  <h4 className="text-sm font-semibold">{channel}</h4>
                  <VariantPreview variant={(revision.variants as Record<string, ContentVariant | undefined>)[key]} />
                  <Button size="small" type="outlined" className="self-start" onClick={() => onCheck(revision.id, key)}>
                    {t`Check ${channel} copy`}
                  </Button>
                </section>
              );
            })}
            <Notice tone="info" title={t`Restoring is safe`}>
              {t`This version opens in the editor. Saving adds it as the newest version; nothing earlier is lost.`}
            </Notice>
          </>
        )}
      </div>
      <SheetFooter>
        <Button disabled={!restorable} onClick={() => revision !== undefined && item !== undefined && onRestore(revision, item)}>
          {t`Restore this version`}
        </Button>
      </SheetFooter>
    </div>
  );
}

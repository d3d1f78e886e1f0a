// "Publish a post": choosing one of the project's recent posts, which then opens in the Publish
// sheet; or starting a new one in the content editor.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Button } from '../../components/ui/Button';
import { EmptyState } from '../../components/ui/EmptyState';
import { Notice } from '../../components/ui/Notice';
import { useContentEditorOpener } from '../../content/editor/openEditor';
import { contentSaveErrorText } from '../../content/model/contentErrors';
import { formatWhen } from '../../i18n/time';
import { useRequest } from '../../lib/useRequest';
import { SheetFooter } from '../../panels/PanelFooters';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { usePublishOpener } from '../../workspace/publishOpener';

const RECENT = 25;

interface Recent {
  id: string;
  title: string;
  updatedAt: string;
}

function readRecent(answer: unknown): { items: Recent[]; more: boolean } {
  const a = (typeof answer === 'object' && answer !== null ? answer : {}) as { items?: unknown; nextCursor?: unknown };
  const items = Array.isArray(a.items)
    ? a.items.flatMap((v: unknown) => {
        const r = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>;
        return typeof r.id === 'string' ? [{ id: r.id, title: typeof r.internalTitle === 'string' ? r.internalTitle : '', updatedAt: typeof r.updatedAt === 'string' ? r.updatedAt : '' }] : [];
      })
    : [];
  return { items, more: typeof a.nextCursor === 'string' && a.nextCursor !== '' };
}

export function PublishPostSheet({ panelId, project }: { panelId: string; project: { id: string; archived: boolean } }) {
  const { t } = useLingui();
  const workspace = useProjectWorkspace();
  const { request, paused } = workspace;
  const content = useContentWorkspace();
  const editor = useContentEditorOpener();
  const openPublish = usePublishOpener();
  const path = `/projects/${encodeURIComponent(project.id)}/content?status=active&limit=${RECENT}`;
  const list = useRequest(paused ? null : path, async (signal) => readRecent(await request(path, { signal })));
  const [opening, setOpening] = useState<string | null>(null);
  const [error, setError] = useState('');
  const canCreate = !project.archived && content.draft === null && workspace.draft === null && !paused;

  const choose = async (post: Recent) => {
    if (opening !== null || openPublish === null) return;
    setOpening(post.id);
    setError('');
    try {
      await request(`/content/${encodeURIComponent(post.id)}`);
      openPublish({ contentId: post.id, projectId: project.id, parentPanel: panelId });
    } catch (e) {
      setError(contentSaveErrorText(e));
    } finally {
      setOpening(null);
    }
  };
  const create = () => editor.open({ projectId: project.id, parentId: panelId });

  const items = list.data?.items ?? [];
  const loadError = list.error === null || list.error === undefined ? '' : contentSaveErrorText(list.error);

  return (
    <div className="flex min-h-full flex-col" data-publish-post-sheet="">
      <div className="flex flex-col gap-3 px-5 py-4 text-sm">
        <p className="text-muted">{t`Choose the post to publish. You pick its channels next; nothing is sent until you confirm each one.`}</p>
        {list.data === undefined && loadError === '' && <p className="text-muted">{t`Loading posts`}</p>}
        {loadError !== '' && (
          <Notice
            tone="bad"
            action={
              <Button size="small" type="outlined" onClick={list.reload}>
                {t`Retry`}
              </Button>
            }
          >
            {loadError}
          </Notice>
        )}
        {list.data !== undefined && items.length === 0 && (
          <EmptyState
            title={t`No saved posts yet`}
            actions={
              canCreate ? (
                <Button type="outlined" onClick={create}>
                  {t`New post`}
                </Button>
              ) : undefined
            }
          >
            {t`Add the video, image or caption you want to publish, then publish it from here.`}
          </EmptyState>
        )}
        {items.length > 0 && (
          <ul className="flex flex-col divide-y divide-border rounded-lg border border-border">
            {items.map((post) => {
              const updated = post.updatedAt === '' ? '' : formatWhen(post.updatedAt);
              return (
                <li key={post.id}>
                  <button
                    type="button"
                    className="flex w-full flex-col items-start gap-0.5 px-3 py-2 text-left hover:bg-sunk disabled:opacity-60"
                    disabled={opening !== null || openPublish === null}
                    onClick={() => void choose(post)}
                  >
                    <span className="font-medium">{post.title}</span>
                    <span className="text-xs text-muted">{opening === post.id ? t`Opening…` : t`Updated ${updated}`}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {list.data?.more === true && <p className="text-xs text-muted">{t`Showing the 25 most recent posts. Open others from Content.`}</p>}
        {error !== '' && (
          <Notice tone="bad" role="alert">
            {error}
          </Notice>
        )}
      </div>
      {items.length > 0 && canCreate && (
        <SheetFooter>
          <Button type="outlined" onClick={create}>
            {t`New post`}
          </Button>
        </SheetFooter>
      )}
    </div>
  );
}

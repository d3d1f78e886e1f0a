// The session panel: one tab per view that the session's agents put up, in record order, and
// the shown view's page, image or video from the session's loopback server, or its question form.
import { useLingui } from '@lingui/react/macro';
import { BookmarkCheck, BookmarkPlus, Clapperboard, Maximize2, Minimize2, PanelTop } from 'lucide-react';
import { useState } from 'react';

import { requestSaveView } from '../../assetLibrary/SaveViewSheet';
import { Button } from '../../components/ui/Button';
import { cn } from '../../lib/cn';
import type { SessionSnapshot } from '../../sessions/client';
import { ProposalCard } from '../../skills/ProposalCard';
import { ProposalViewCard } from '../../visibility/review/ProposalViewCard';
import {
  framedUrl,
  newestStamp,
  panelViewsOf,
  savedViewIds,
  shownKind,
  shownViewId,
  type PanelView,
  type TabChoice,
} from './panelViews';
import { ImagesView } from './ImagesView';
import { QuestionView, type DraftStore } from './QuestionView';
import { StudioPane } from './StudioPane';
import { useStudio } from './useStudio';

export interface SessionPanelProps {
  session: SessionSnapshot;
  projectName: string;
  /** The panel covers the whole body (the terminals and the divider are hidden meanwhile). */
  expanded: boolean;
  onExpandedChange(expanded: boolean): void;
}

export function SessionPanel({ session, projectName, expanded, onExpandedChange }: SessionPanelProps) {
  const { t } = useLingui();
  const [choice, setChoice] = useState<TabChoice>({ id: null, seen: -Infinity });
  // What the person filled in of each open question, kept while other views are shown.
  const [drafts] = useState<DraftStore>(() => new Map());
  // Whatever the backend sent, the panel draws: lists of another shape count as empty.
  const views = panelViewsOf(session.views);
  const savedList = Array.isArray(session.saved) ? session.saved : [];
  const shownId = shownViewId(views, choice);
  const shown = views.find((v) => v.id === shownId) ?? null;
  const saved = savedViewIds({ views, saved: savedList });
  const savedCount = savedList.length;
  // The Studio shows in place of the views while its button is pressed; its status is read
  // while the panel shows.
  const studio = useStudio(session.id);
  const [studioShown, setStudioShown] = useState(false);

  return (
    <section
      data-session-panel=""
      data-expanded={expanded ? 'true' : 'false'}
      aria-label={t`Session panel`}
      className="flex h-full min-h-0 min-w-0 flex-col bg-surface"
    >
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-border pr-2">
        <div
          role="tablist"
          aria-label={t`Views`}
          data-panel-tabs=""
          className="flex min-w-0 flex-1 self-stretch overflow-x-auto [scrollbar-width:none]"
        >
          {views.map((view) => {
            const selected = !studioShown && view.id === shownId;
            const isSaved = saved.has(view.id);
            return (
              <button
                key={view.id}
                type="button"
                role="tab"
                id={`panel-tab-${view.id}`}
                aria-selected={selected}
                aria-controls="panel-view"
                data-view-id={view.id}
                data-view-kind={view.kind}
                data-saved={isSaved ? 'true' : 'false'}
                title={view.title}
                onClick={() => {
                  setStudioShown(false);
                  setChoice({ id: view.id, seen: newestStamp(views) });
                }}
                className={cn(
                  '-mb-px inline-flex max-w-[14rem] shrink-0 items-center gap-1.5 border-b-2 px-3 text-[13px] font-medium outline-none transition-colors',
                  'focus-visible:ring-[3px] focus-visible:ring-accent-soft',
                  selected ? 'border-accent text-text' : 'border-transparent text-muted hover:text-text',
                )}
              >
                <span className="truncate">{view.title}</span>
                {isSaved && (
                  <span data-saved-mark="" title={t`Saved`} className="inline-flex text-accent">
                    <BookmarkCheck aria-hidden className="size-3.5" />
                    <span className="sr-only">{t`Saved`}</span>
                  </span>
                )}
              </button>
            );
          })}
        </div>
        {savedCount > 0 && (
          <span data-saved-count="" className="shrink-0 truncate text-xs text-muted">
            {t`${savedCount} saved to ${projectName}`}
          </span>
        )}
        {!studioShown && shown !== null && shownKind(shown.kind) !== null && (
          <Button
            type="text"
            size="small"
            data-save-view=""
            title={t`Save to project`}
            onClick={() =>
              requestSaveView({
                sessionId: session.id,
                projectId: session.projectId,
                projectName,
                viewId: shown.id,
                kind: shownKind(shown.kind)!,
                title: shown.title,
                updatedAt: shown.updatedAt,
              })
            }
            icon={<BookmarkPlus aria-hidden className="size-4" />}
          >
            {t`Save to project`}
          </Button>
        )}
        <Button
          type={studioShown ? 'outlined' : 'text'}
          size="small"
          aria-pressed={studioShown}
          data-studio-toggle=""
          data-studio-state={studio.status.state}
          title={t`HyperFrames Studio`}
          onClick={() => setStudioShown(!studioShown)}
          icon={<Clapperboard aria-hidden className="size-4" />}
        >
          {t`Studio`}
        </Button>
        <Button
          type="text"
          size="small"
          shape="square"
          aria-label={expanded ? t`Collapse the panel` : t`Expand the panel`}
          title={expanded ? t`Collapse the panel` : t`Expand the panel`}
          aria-pressed={expanded}
          data-panel-expand=""
          onClick={() => onExpandedChange(!expanded)}
          icon={expanded ? <Minimize2 aria-hidden className="size-4" /> : <Maximize2 aria-hidden className="size-4" />}
        />
      </div>
      <div
        id="panel-view"
        role={shown === null || studioShown ? undefined : 'tabpanel'}
        aria-labelledby={shown === null || studioShown ? undefined : `panel-tab-${shown.id}`}
        data-panel-body=""
        data-view-id={shown?.id}
        data-view-kind={shown?.kind}
        className="relative min-h-0 flex-1 overflow-hidden bg-sunk"
      >
        {studioShown ? (
          <StudioPane studio={studio} />
        ) : shown === null ? (
          <EmptyPanel />
        ) : shown.kind === 'question' ? (
          <QuestionView
            key={shown.id}
            view={shown}
            sessionId={session.id}
            viewBase={session.viewBase}
            agentName={agentName(session, shown.agentId)}
            drafts={drafts}
          />
        ) : shown.kind === 'images' ? (
          <ImagesView key={shown.id} view={shown} sessionId={session.id} />
        ) : shown.kind === 'skill' ? (
          <ProposalCard skill={shown.skill} title={shown.title} sessionId={session.id} viewId={shown.id} projectId={session.projectId} projectName={projectName} />
        ) : shown.kind === 'visibility' ? (
          <ProposalViewCard key={shown.id} summary={shown.visibility} title={shown.title} projectId={session.projectId} projectName={projectName} />
        ) : (
          <ViewBody key={shown.id} view={shown} viewBase={session.viewBase} />
        )}
      </div>
    </section>
  );
}

function agentName(session: SessionSnapshot, agentId: string): string | null {
  const agents = Array.isArray(session.agents) ? session.agents : [];
  const agent = agents.find((a) => typeof a === 'object' && a !== null && a.id === agentId);
  return typeof agent?.name === 'string' && agent.name !== '' ? agent.name : null;
}

function EmptyPanel() {
  const { t } = useLingui();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center text-sm text-muted">
      <PanelTop aria-hidden className="size-6 text-faint" />
      <p>{t`Pages, images and videos that agents show appear here.`}</p>
    </div>
  );
}

function Unavailable({ title, line }: { title: string; line: string }) {
  return (
    <div data-view-unavailable="" className="flex h-full flex-col items-center justify-center gap-1.5 p-6 text-center">
      <p className="text-sm font-medium text-text">{title}</p>
      <p className="text-[13px] text-muted">{line}</p>
    </div>
  );
}

function ViewBody({ view, viewBase }: { view: PanelView; viewBase: string }) {
  const { t } = useLingui();
  const kind = shownKind(view.kind);
  if (kind === null) return <Unavailable title={view.title} line={t`This kind of view isn’t available yet.`} />;
  const url = typeof view.url === 'string' && view.url !== '' ? view.url : null;
  // A file changed by the agent comes with a new `updatedAt`: a fresh element loads it again.
  const reload = `${view.id}:${view.updatedAt}`;
  if (kind === 'page') {
    const src = framedUrl(url, viewBase);
    if (src === null) {
      return <Unavailable title={view.title} line={t`This page isn’t in this session’s files, so it isn’t shown.`} />;
    }
    return (
      <iframe
        key={reload}
        data-panel-frame=""
        title={view.title}
        src={src}
        sandbox="allow-scripts"
        referrerPolicy="no-referrer"
        className="block h-full w-full border-0 bg-white"
      />
    );
  }
  if (url === null) return <Unavailable title={view.title} line={t`This view has no file to show.`} />;
  if (kind === 'image') {
    return (
      <div className="flex h-full items-center justify-center overflow-auto p-4">
        <img key={reload} data-panel-image="" src={url} alt={view.title} className="max-h-full max-w-full object-contain" />
      </div>
    );
  }
  return (
    <div className="flex h-full items-center justify-center bg-black">
      <video
        key={reload}
        data-panel-video=""
        src={url}
        controls
        preload="metadata"
        aria-label={view.title}
        className="max-h-full max-w-full"
      />
    </div>
  );
}

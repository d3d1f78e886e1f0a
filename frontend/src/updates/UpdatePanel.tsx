// "Update orvanta": the offered version, what installing it does, and the one button that
// downloads, installs and restarts; it warns first about unsaved work and waits for page saves.
import { msg } from '@lingui/core/macro';
import { useLingui as useLinguiCore } from '@lingui/react';
import { useLingui } from '@lingui/react/macro';
import { Download, RotateCw } from 'lucide-react';
import { useCallback, useEffect, useReducer } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { SurfaceCard } from '../components/ui/SurfaceCard';
import { useAppVersion } from '../lib/appVersion';
import { SheetFooter } from '../panels/PanelFooters';
import { STANDARD_WIDTH, useProjectPanels } from '../panels/ProjectPanels';
import { pageSaveActive } from '../sessions/pageSaves';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { updateStore } from './pageUpdates';
import { pendingUpdateVersion, progressText, useUpdateState, type UpdateState, type UpdateStore } from './updateStore';

const PANEL_KEY = 'update-orvanta';
const TITLE = msg`Update orvanta`;
const SAVE_RECHECK_MS = 1000;

export interface UpdatePanelProps {
  panelId: string;
  /** Whether the workspace holds unsaved changes that a restart would erase. */
  hasUnsaved: () => boolean;
  /** Whether a session page is being saved to the project right now. */
  saving: () => boolean;
  onClose: () => void;
  store?: UpdateStore;
}

function StatusNotices({ state, saving, unsaved }: { state: UpdateState; saving: boolean; unsaved: boolean }) {
  const { t } = useLingui();
  const moving = state.kind === 'downloading' || state.kind === 'restarting';
  const version = pendingUpdateVersion(state) ?? '';
  const progress = progressText(state);
  return (
    <>
      {saving ? (
        <Notice tone="warn">{t`A session page is still saving to the project. Install once it finishes.`}</Notice>
      ) : (
        unsaved &&
        !moving && <Notice tone="warn">{t`You have unsaved changes. Restarting erases them. Save or discard them first, or install anyway.`}</Notice>
      )}
      {state.kind === 'error' && <Notice tone="bad">{state.message}</Notice>}
      {state.kind === 'installed' && <Notice tone="warn">{state.message}</Notice>}
      {moving && (
        <p role="status" className="text-sm text-muted">
          {state.kind === 'restarting' ? t`Installed. Restarting orvanta…` : t`Downloading orvanta ${version}…${progress}`}
        </p>
      )}
    </>
  );
}

export function UpdatePanel({ hasUnsaved, saving, onClose, store = updateStore }: UpdatePanelProps) {
  const { t } = useLingui();
  const state = useUpdateState(store);
  const installedVersion = useAppVersion();
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const savingNow = saving();
  const unsaved = hasUnsaved();
  // A save ending tells nobody: while one runs, the panel looks again every second.
  useEffect(() => {
    if (!savingNow) return;
    const timer = setInterval(rerender, SAVE_RECHECK_MS);
    return () => clearInterval(timer);
  }, [savingNow]);

  const pending = pendingUpdateVersion(state);
  const moving = state.kind === 'downloading' || state.kind === 'restarting';
  const progress = progressText(state);
  const mainLabel =
    state.kind === 'restarting'
      ? t`Restarting…`
      : state.kind === 'downloading'
        ? t`Downloading…${progress}`
        : state.kind === 'installed'
          ? unsaved
            ? t`Erase changes and restart`
            : t`Restart orvanta`
          : unsaved
            ? t`Erase changes and install`
            : state.kind === 'error'
              ? t`Try again`
              : t`Install and restart`;

  const onMain = () => {
    // What the person saw must still hold when they press: otherwise show them what holds now.
    if (saving() || hasUnsaved() !== unsaved) {
      rerender();
      return;
    }
    const accepted = unsaved;
    void store.install(() => !saving() && (accepted || !hasUnsaved()));
  };

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        {pending !== null ? (
          <>
            <SurfaceCard>
              <dl className="divide-y divide-border text-sm">
                <div className="flex justify-between gap-3 px-4 py-3">
                  <dt className="text-muted">{t`Installed`}</dt>
                  <dd className="font-mono">{installedVersion ?? '—'}</dd>
                </div>
                <div className="flex justify-between gap-3 px-4 py-3">
                  <dt className="text-muted">{t`New version`}</dt>
                  <dd className="font-mono font-medium">{pending}</dd>
                </div>
              </dl>
            </SurfaceCard>
            {state.kind === 'available' && state.notes !== null && state.notes !== '' && (
              <p className="text-sm whitespace-pre-line">{state.notes}</p>
            )}
            <p data-panel-focus tabIndex={-1} className="text-sm text-muted outline-none">
              {t`orvanta downloads the update, checks its signature, then closes and reopens. Agents running in sessions stop; you stay signed in.`}
            </p>
            <StatusNotices state={state} saving={savingNow} unsaved={unsaved} />
          </>
        ) : (
          <p data-panel-focus tabIndex={-1} className="text-sm outline-none">
            {state.kind === 'current' ? t`You have the latest version of orvanta.` : t`No update is waiting.`}
          </p>
        )}
      </div>
      <SheetFooter>
        {pending !== null && (
          <Button
            loading={moving}
            disabled={savingNow}
            danger={unsaved && !moving}
            icon={state.kind === 'error' || state.kind === 'installed' ? <RotateCw aria-hidden className="size-4" /> : <Download aria-hidden className="size-4" />}
            onClick={onMain}
          >
            {mainLabel}
          </Button>
        )}
        <Button type="text" disabled={moving} onClick={onClose}>
          {pending !== null ? t`Later` : t`Close`}
        </Button>
      </SheetFooter>
    </div>
  );
}

/** Opens the update panel (or brings it forward when it is open). */
export function useOpenUpdatePanel(): () => void {
  const { i18n } = useLinguiCore();
  const { openPanel, raise, close } = useProjectPanels();
  const { draftRef } = useProjectWorkspace();
  return useCallback(() => {
    if (raise(PANEL_KEY)) return;
    openPanel(
      () => i18n._(TITLE),
      (id) => <UpdatePanel panelId={id} hasUnsaved={() => draftRef.current !== null} saving={pageSaveActive} onClose={() => close(id)} />,
      undefined,
      STANDARD_WIDTH,
      PANEL_KEY,
    );
  }, [i18n, openPanel, raise, close, draftRef]);
}

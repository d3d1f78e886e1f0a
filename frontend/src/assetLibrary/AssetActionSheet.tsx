// Renaming, archiving, restoring or deleting an asset, after showing what still refers to it.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Input } from '../components/form/Input';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { assetErrorText } from '../media/assetErrorText';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { useAssetWorkspace } from '../workspace/AssetWorkspace';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { assetOf, type Asset } from './assetRecord';
import { actionOff, type AssetAction } from './assetRules';
import { ReferenceInventory, usageRowsOf, type UsagePage } from './ReferenceInventory';

export type { AssetAction };

interface Impact {
  asset: Asset;
  references: number;
  usage: UsagePage;
  blockers: { code: string; message: string }[];
}

function impactOf(value: unknown): Impact {
  const v = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const usage = (typeof v.usage === 'object' && v.usage !== null ? v.usage : {}) as Record<string, unknown>;
  const blockers = Array.isArray(v.blockers) ? v.blockers : [];
  return {
    asset: assetOf(v.asset),
    references: typeof v.references === 'number' ? v.references : 0,
    usage: { items: usageRowsOf(usage.items), nextCursor: typeof usage.nextCursor === 'string' && usage.nextCursor !== '' ? usage.nextCursor : null },
    blockers: blockers.flatMap((b) => {
      if (typeof b !== 'object' || b === null) return [];
      const code = typeof (b as { code?: unknown }).code === 'string' ? (b as { code: string }).code : '';
      const message = (b as { message?: unknown }).message;
      return [{ code, message: typeof message === 'string' ? message : code }];
    }),
  };
}

export function AssetActionSheet({
  panelId,
  parentId,
  asset,
  action,
  projectArchived,
}: {
  panelId: string;
  parentId?: string | undefined;
  asset: Asset;
  action: AssetAction;
  projectArchived: boolean;
}) {
  const { t } = useLingui();
  const { request, paused, setNotice } = useProjectWorkspace();
  const { remember, remove, draft } = useAssetWorkspace();
  const { close, closeAll } = useProjectPanels();
  const [typed, setTyped] = useState('');
  const [newName, setNewName] = useState(asset.name);
  const checked = useRequest(paused ? null : asset.id, async (signal) => {
    const impact = impactOf(await request(`/assets/${encodeURIComponent(asset.id)}/impact`, { signal }));
    remember(impact.asset);
    return impact;
  });
  const impact = checked.data;
  const current = impact?.asset ?? asset;
  const currentName = current.name;
  const references = impact?.references ?? 0;

  const write = useAction(async () => {
    const path = `/assets/${encodeURIComponent(current.id)}`;
    if (action === 'delete') {
      const answer = await request<{ cleanupPending?: unknown } | null>(path, { method: 'DELETE', body: JSON.stringify({ version: current.version, name: typed }) });
      remove(current.id);
      setNotice(answer?.cleanupPending === true ? t`Removed from Assets. The uploaded copy will be deleted shortly.` : t`Deleted the file.`);
      closeAll();
      return;
    }
    const answer =
      action === 'rename'
        ? await request(path, { method: 'PUT', body: JSON.stringify({ version: current.version, name: newName.trim() }) })
        : await request(`${path}/${action}`, { method: 'POST', body: JSON.stringify({ version: current.version }) });
    remember(assetOf(answer));
    close(panelId);
  });

  const off =
    actionOff(action, {
      loading: impact === undefined,
      paused,
      importDraft: draft !== null,
      blockers: impact?.blockers.length ?? 0,
      typed,
      currentName,
      newName,
    }) ||
    write.busy ||
    (projectArchived && action !== 'restore');
  const heading =
    action === 'delete' ? t`Delete “${currentName}”?` : action === 'rename' ? t`Rename “${currentName}”` : action === 'archive' ? t`Archive “${currentName}”?` : t`Restore “${currentName}”?`;
  const label = action === 'delete' ? t`Delete permanently` : action === 'rename' ? t`Save name` : action === 'archive' ? t`Archive asset` : t`Restore asset`;

  return (
    <div className="flex min-h-full flex-col" data-asset-action-sheet={action} data-panel-parent={parentId}>
      <div className="flex flex-col gap-4 p-5">
        <h3 data-panel-focus tabIndex={-1} className="break-all text-base font-semibold outline-none">
          {heading}
        </h3>
        {checked.loading && <p role="status" className="text-sm text-muted">{t`Checking current asset and retained references…`}</p>}
        {checked.error !== null && (
          <Notice tone="bad" action={<Button size="small" onClick={checked.reload}>{t`Refresh latest state`}</Button>}>
            {assetErrorText(checked.error)}
          </Notice>
        )}
        {impact !== undefined && (
          <>
            <p className="text-sm">{t`Current name: ${currentName}. ${references} retained content references.`}</p>
            <p className="text-sm text-muted">
              {action === 'delete'
                ? t`All retained revisions and publication references must release this file before deletion. Content detachment alone does not erase history.`
                : t`The immutable file bytes and existing references stay unchanged. Archiving hides the asset from new selections, not from retained media delivery.`}
            </p>
            {action === 'delete' && impact.blockers.length > 0 && (
              <Notice tone="bad" data-asset-blockers="">
                <ul className="list-disc pl-4">
                  {impact.blockers.map((b, i) => (
                    <li key={`${b.code}-${i}`}>{b.message}</li>
                  ))}
                </ul>
              </Notice>
            )}
            <ReferenceInventory mediaId={current.id} first={impact.usage} references={references} />
          </>
        )}
        {action === 'delete' && (
          <Input label={t`Type the exact name: ${currentName}`} value={typed} onChange={(e) => setTyped(e.currentTarget.value)} autoComplete="off" data-typed-name="" />
        )}
        {action === 'rename' && <Input label={t`New asset name`} value={newName} onChange={(e) => setNewName(e.currentTarget.value)} data-new-name="" />}
        {write.error !== null && <Notice tone="bad">{assetErrorText(write.error)}</Notice>}
      </div>
      <SheetFooter>
        <Button color={action === 'delete' ? 'danger' : 'brand'} disabled={off} onClick={() => void write.run()} data-asset-confirm="">
          {label}
        </Button>
        <Button type="text" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}

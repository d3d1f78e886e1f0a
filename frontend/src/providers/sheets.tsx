// Where each providers sheet is opened from: one set of openers, so that every screen puts the
// same sheet on the stack with the same title, width and key.
import { useLingui } from '@lingui/react/macro';
import { useMemo } from 'react';

import { NARROW_WIDTH, STANDARD_WIDTH, useProjectPanels } from '../panels/ProjectPanels';
import type { CatalogRow, ProviderRecord, RoleName } from './client';
import { AddChooserSheet } from './AddChooserSheet';
import { CatalogSheet } from './CatalogSheet';
import { CustomEndpointSheet } from './CustomEndpointSheet';
import { CodexSheet } from './CodexSheet';
import { KeyDetailsSheet, RemoveSheet, SignInDetailsSheet, SignOutSheet } from './DetailSheets';
import { RoleSheet } from './RoleSheet';
import { SignInSheet } from './SignInSheet';
import { roleTitle } from './texts';

export interface ProviderSheets {
  openAdd: (detected: readonly string[]) => void;
  openCatalog: (row: CatalogRow, parentId?: string) => void;
  openCustom: (parentId?: string) => void;
  openCodex: (manage: boolean, parentId?: string) => void;
  openSignIn: (kind: string, name: string, parentId?: string) => void;
  openDetails: (id: string, parentId?: string) => void;
  openRole: (role: RoleName) => void;
  openRemove: (record: ProviderRecord, parentId?: string) => void;
  openSignOut: (record: ProviderRecord, parentId?: string) => void;
}

export function useProviderSheets(): ProviderSheets {
  const { t } = useLingui();
  const { openPanel } = useProjectPanels();
  return useMemo<ProviderSheets>(() => {
    const sheets: ProviderSheets = {
      openAdd: (detected) =>
        void openPanel(() => t`Add provider`, (id) => <AddChooserSheet panelId={id} detected={detected} />, undefined, STANDARD_WIDTH, 'providers-add'),
      openCatalog: (row, parentId) => {
        const name = row.name;
        openPanel(() => t`Add ${name}`, (id) => <CatalogSheet panelId={id} parentId={parentId} row={row} />, parentId, STANDARD_WIDTH, `providers-add:${row.id}`);
      },
      openCustom: (parentId) =>
        void openPanel(() => t`Add a custom endpoint`, (id) => <CustomEndpointSheet panelId={id} parentId={parentId} />, parentId, STANDARD_WIDTH, 'providers-add:custom'),
      openCodex: (manage, parentId) =>
        void openPanel(
          () => t`Use your Codex account`,
          (id) => <CodexSheet panelId={id} manage={manage} />,
          parentId,
          STANDARD_WIDTH,
          'providers-codex',
        ),
      openSignIn: (kind, name, parentId) =>
        void openPanel(
          () => t`Sign in with ${name}`,
          (id) => <SignInSheet panelId={id} parentId={parentId} kind={kind} name={name} />,
          parentId,
          STANDARD_WIDTH,
          `providers-signin:${kind}`,
        ),
      openDetails: (recordId, parentId) => {
        if (recordId === 'codex') {
          sheets.openCodex(true, parentId);
          return;
        }
        const render = recordId.startsWith('signin-')
          ? (id: string) => <SignInDetailsSheet panelId={id} recordId={recordId} />
          : (id: string) => <KeyDetailsSheet panelId={id} recordId={recordId} />;
        openPanel(() => t`Provider`, render, parentId, STANDARD_WIDTH, `provider:${recordId}`);
      },
      openRole: (role) => void openPanel(() => roleTitle(role), (id) => <RoleSheet panelId={id} role={role} />, undefined, STANDARD_WIDTH, `provider-role:${role}`),
      openRemove: (record, parentId) => {
        const name = record.name;
        openPanel(
          () => (record.kind === 'codex' ? t`Remove Codex?` : t`Remove ${name}?`),
          (id) => <RemoveSheet panelId={id} record={record} />,
          parentId,
          NARROW_WIDTH,
          `provider-remove:${record.id}`,
        );
      },
      openSignOut: (record, parentId) => {
        const name = record.name;
        openPanel(() => t`Sign out of ${name}?`, (id) => <SignOutSheet panelId={id} record={record} />, parentId, NARROW_WIDTH, `provider-signout:${record.id}`);
      },
    };
    return sheets;
  }, [openPanel, t]);
}

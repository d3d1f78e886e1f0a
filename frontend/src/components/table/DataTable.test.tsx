import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';

import { uiStateGet, uiStateSet } from '../../state/uiState';
import { DataTable, Pager, useDataTable, type DataColumn, type DataTableState } from './DataTable';

interface Row {
  id: string;
  name: string;
  updatedAt: string;
}

const COLUMNS: DataColumn<Row>[] = [
  { accessorKey: 'name', header: 'Name', meta: { kind: 'title', sortable: true } },
  { accessorKey: 'updatedAt', header: 'Updated', meta: { kind: 'date', width: 132, sortable: true } },
];

const ROWS: Row[] = [
  { id: 'a', name: 'Bravo', updatedAt: '2026-01-02' },
  { id: 'b', name: 'alpha', updatedAt: '2026-01-03' },
  { id: 'c', name: 'Charlie', updatedAt: '2026-01-01' },
];

function Harness({ rows = ROWS, state }: { rows?: Row[]; state?: DataTableState }) {
  const dense = useDataTable<Row>('t', COLUMNS, {
    data: rows,
    getRowId: (r) => r.id,
    sortable: true,
    defaultSort: { id: 'updatedAt', desc: true },
  });
  return <DataTable dense={dense} label="Things" {...(state === undefined ? {} : { state })} />;
}

const show = (ui: React.ReactElement) => render(<I18nProvider i18n={i18n}>{ui}</I18nProvider>);
const names = () => within(screen.getByRole('region', { name: 'Things' })).getAllByRole('row').slice(1).map((r) => r.textContent);
const stored = () => uiStateGet('table:t', (v): v is Record<string, unknown> => typeof v === 'object' && v !== null);

beforeEach(() => uiStateSet('table:t', undefined));

describe('the data table', () => {
  it('sorts by the default, reverses it, then returns; names say what the next click does', async () => {
    show(<Harness />);
    const user = userEvent.setup();
    expect(names()).toEqual(['alpha2026-01-03', 'Bravo2026-01-02', 'Charlie2026-01-01']);
    await user.click(screen.getByRole('button', { name: 'Updated, sorted newest first. Sort oldest first' }));
    expect(names()[0]).toBe('Charlie2026-01-01');
    expect(stored()).toEqual({ v: 1, sort: { id: 'updatedAt', desc: false } });
    await user.click(screen.getByRole('button', { name: 'Updated, sorted oldest first. Return to default order' }));
    expect(names()[0]).toBe('alpha2026-01-03');
    expect(stored()).toBeUndefined();
    await user.click(screen.getByRole('button', { name: 'Name. Sort A to Z' }));
    expect(names().map((n) => n?.slice(0, 5))).toEqual(['alpha', 'Bravo', 'Charl']);
  });

  it('widths change by keyboard and are dropped again at their natural size', async () => {
    show(<Harness />);
    const user = userEvent.setup();
    const handle = screen.getByRole('separator', { name: 'Resize Name' });
    handle.focus();
    await user.keyboard('{ArrowRight}');
    expect(stored()).toMatchObject({ v: 1, widths: { name: expect.any(Number) } });
    await user.keyboard('{Enter}');
    expect(stored()).toBeUndefined();
  });

  it('a failed refresh keeps its rows; a failed first load shows the error in the table', () => {
    const { unmount } = show(<Harness state={{ error: 'Offline.', onRetry: () => {} }} />);
    expect(screen.getByRole('alert')).toHaveTextContent('Offline. Existing rows are not a successful refresh.');
    expect(names()).toHaveLength(3);
    unmount();
    show(<Harness rows={[]} state={{ error: 'Offline.', onRetry: () => {} }} />);
    expect(screen.getByRole('alert')).toHaveTextContent('Offline.');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeInTheDocument();
  });

  it('a pager with only a next page disables the previous button', () => {
    show(<Pager label="Pages" page={1} hasPrev={false} hasNext onPrev={() => {}} onNext={() => {}} />);
    expect(screen.getByRole('button', { name: 'Previous page' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Next page' })).toBeEnabled();
    expect(screen.getByRole('navigation', { name: 'Pages' })).toHaveTextContent('Page 1 · up to 25 per page');
  });
});

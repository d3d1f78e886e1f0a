import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { uiStateGet, uiStateSet } from '../../state/uiState';
import { Badge } from '../ui/Badge';
import { PlatformTiles, type PlatformTileItem } from './cells';
import { DataTable, Pager, useDataTable, type DataColumn, type DataTableState, type RowGroup } from './DataTable';
import { FilterSelect, TableSearch } from './TableControls';
import { Table, TableBody, TableCaption, TableCell, TableFooter, TableHead, TableHeader, TableRow } from './TableElements';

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

describe('groups', () => {
  const onOpen = vi.fn();
  function Grouped({ groups }: { groups: RowGroup<Row>[] }) {
    const dense = useDataTable<Row>(undefined, COLUMNS, { groups, getRowId: (r) => r.id, onOpen, sortable: true, defaultSort: { id: 'name', desc: false } });
    return <DataTable dense={dense} label="Things" />;
  }
  const rowIds = () =>
    within(screen.getByRole('region', { name: 'Things' }))
      .getAllByRole('row')
      .slice(1)
      .map((r) => r.getAttribute('data-row-id'));

  beforeEach(() => onOpen.mockClear());

  it('skips empty groups, sorts within each group and never opens a group row', async () => {
    show(
      <Grouped
        groups={[
          { id: 'late', label: 'Late', rows: [ROWS[2]!, ROWS[0]!] },
          { id: 'none', label: 'Nothing', rows: [] },
          { id: 'soon', label: 'Soon', rows: [ROWS[1]!] },
        ]}
      />,
    );
    // "alpha" would sort first over all rows; inside its group it stays after the first group.
    expect(rowIds()).toEqual(['group-late', 'a', 'c', 'group-soon', 'b']);
    expect(screen.queryByText('Nothing')).toBeNull();
    const late = screen.getByText('Late').closest('tr')!;
    expect(late).toHaveTextContent('Late· 2');
    const user = userEvent.setup();
    await user.click(late);
    expect(onOpen).not.toHaveBeenCalled();
    await user.click(screen.getByText('2026-01-03'));
    expect(onOpen).toHaveBeenCalledWith(ROWS[1]);
  });

  it('only empty groups: the empty state, not skeletons or group rows', () => {
    show(<Grouped groups={[{ id: 'none', label: 'Nothing', rows: [] }]} />);
    expect(screen.getByText('Nothing here yet.')).toBeInTheDocument();
    expect(screen.queryByText('Nothing')).toBeNull();
  });
});

describe('loading, rows and cells', () => {
  const onOpen = vi.fn();
  interface Item {
    id: string;
    name: string;
    state: string;
  }
  const ITEM_COLUMNS: DataColumn<Item>[] = [
    { accessorKey: 'name', header: 'Name', meta: { kind: 'title', thumb: true } },
    {
      id: 'state',
      header: 'State',
      meta: { kind: 'badge', width: 120 },
      cell: ({ row }) => <Badge {...(row.original.id === 'x' ? { title: 'Since Monday' } : {})}>{row.original.state}</Badge>,
    },
    { id: 'menu', meta: { kind: 'action' }, cell: () => <button type="button">More</button> },
  ];
  const ITEMS: Item[] = [
    { id: 'x', name: 'First', state: 'Waiting for review' },
    { id: 'y', name: 'Second', state: 'Waiting for review' },
  ];
  function Items({ rows, loading = false, selectedId }: { rows: Item[]; loading?: boolean; selectedId?: string }) {
    const dense = useDataTable<Item>(undefined, ITEM_COLUMNS, {
      data: rows,
      getRowId: (r) => r.id,
      onOpen,
      loading,
      skeletonRows: 3,
      ...(selectedId === undefined ? {} : { selectedId }),
    });
    return <DataTable dense={dense} label="Things" state={{ loadingLabel: 'Loading things…' }} />;
  }
  const region = () => screen.getByRole('region', { name: 'Things' });
  const bodyRows = () => within(region()).getAllByRole('row').slice(1);

  beforeEach(() => onOpen.mockClear());

  it.each([
    ['no rows yet', [], ['skeleton-0', 'skeleton-1', 'skeleton-2'], 'true'],
    ['rows being refreshed', ITEMS, ['x', 'y'], 'true'],
  ])('while loading with %s', async (_, rows, ids, busy) => {
    show(<Items rows={rows} loading />);
    expect(bodyRows().map((r) => r.getAttribute('data-row-id'))).toEqual(ids);
    expect(region()).toHaveAttribute('aria-busy', busy);
    expect(screen.getByRole('status')).toHaveTextContent('Loading things…');
    await userEvent.setup().click(bodyRows()[0]!);
    expect(onOpen).toHaveBeenCalledTimes(rows.length === 0 ? 0 : 1);
  });

  it('the action cell keeps its clicks; the chosen row is marked', async () => {
    show(<Items rows={ITEMS} selectedId="y" />);
    const user = userEvent.setup();
    await user.click(within(bodyRows()[0]!).getByRole('button', { name: 'More' }));
    expect(onOpen).not.toHaveBeenCalled();
    await user.click(within(bodyRows()[0]!).getByRole('button', { name: 'First' }));
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(bodyRows().map((r) => r.getAttribute('aria-selected'))).toEqual([null, 'true']);
  });

  it.each([
    ['a shortened label with its own title', 'x', true, 'Waiting for review · Since Monday'],
    ['a shortened label', 'y', true, 'Waiting for review'],
    ['a label that fits', 'y', false, null],
  ])('hovering a badge cell: %s', async (_, id, shortened, title) => {
    show(<Items rows={ITEMS} />);
    const row = bodyRows().find((r) => r.getAttribute('data-row-id') === id)!;
    const label = row.querySelector<HTMLElement>('[data-slot="badge-label"]')!;
    Object.defineProperty(label, 'scrollWidth', { configurable: true, value: shortened ? 160 : 80 });
    Object.defineProperty(label, 'clientWidth', { configurable: true, value: 80 });
    await userEvent.setup().hover(label);
    expect(label.getAttribute('title')).toBe(title);
  });

  it('a label that no longer needs its tooltip loses it', async () => {
    show(<Items rows={ITEMS} />);
    const label = bodyRows()[1]!.querySelector<HTMLElement>('[data-slot="badge-label"]')!;
    Object.defineProperty(label, 'clientWidth', { configurable: true, value: 80 });
    Object.defineProperty(label, 'scrollWidth', { configurable: true, value: 160 });
    const user = userEvent.setup();
    await user.hover(label);
    expect(label).toHaveAttribute('title', 'Waiting for review');
    await user.unhover(label);
    Object.defineProperty(label, 'scrollWidth', { configurable: true, value: 80 });
    await user.hover(label);
    expect(label).not.toHaveAttribute('title');
  });
});

describe('resizing by pointer', () => {
  const handle = () => screen.getByRole('separator', { name: 'Resize Name' });
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

  it.each([
    ['Escape restores the widths from before the drag', 'escape', 300, { v: 1, widths: { name: 300 } }],
    ['releasing keeps the new width', 'release', 400, { v: 1, widths: { name: 400 } }],
  ])('%s', async (_, ending, finalWidth, record) => {
    uiStateSet('table:t', { v: 1, widths: { name: 300 } });
    show(<Harness />);
    expect(handle()).toHaveAttribute('aria-valuenow', '300');
    fireEvent.pointerDown(handle(), { button: 0, clientX: 100 });
    expect(document.body).toHaveClass('dt-resizing');
    fireEvent.pointerMove(window, { clientX: 200 });
    await act(frame);
    expect(handle()).toHaveAttribute('aria-valuenow', '400');
    // Nothing is remembered while the drag goes on.
    expect(stored()).toEqual({ v: 1, widths: { name: 300 } });
    if (ending === 'escape') fireEvent.keyDown(window, { key: 'Escape' });
    else fireEvent.pointerUp(window, { clientX: 200 });
    expect(document.body).not.toHaveClass('dt-resizing');
    expect(handle()).toHaveAttribute('aria-valuenow', String(finalWidth));
    expect(stored()).toEqual(record);
  });

  it('a press with another button starts no drag and never sorts', () => {
    show(<Harness />);
    fireEvent.pointerDown(handle(), { button: 2, clientX: 100 });
    expect(document.body).not.toHaveClass('dt-resizing');
    fireEvent.click(handle());
    expect(stored()).toBeUndefined();
  });

  it('a drag never goes past the widest width', async () => {
    uiStateSet('table:t', { v: 1, widths: { name: 300 } });
    show(<Harness />);
    fireEvent.pointerDown(handle(), { button: 0, clientX: 0 });
    fireEvent.pointerMove(window, { clientX: 5000 });
    await act(frame);
    fireEvent.pointerUp(window);
    expect(stored()).toEqual({ v: 1, widths: { name: 960 } });
  });
});

describe('toolbar controls', () => {
  it.each([
    ['its label', { label: 'Search by name prefix', placeholder: 'Names starting with…' }, 'Search by name prefix'],
    ['the placeholder without a label', { placeholder: 'Find a post' }, 'Find a post'],
  ])('the search field is named by %s and hands over the new text', async (_, props, name) => {
    const onChange = vi.fn();
    show(<TableSearch value="" onChange={onChange} {...props} />);
    const field = screen.getByRole('searchbox', { name });
    expect(field).toHaveAttribute('maxLength', '120');
    await userEvent.setup().type(field, 'a');
    expect(onChange).toHaveBeenLastCalledWith('a');
  });

  function Filter({ initial, onChange }: { initial: string; onChange: (value: string) => void }) {
    const [value, setValue] = useState(initial);
    return (
      <FilterSelect
        label="Status"
        value={value}
        defaultValue="active"
        options={[
          { value: 'active', label: 'Active' },
          { value: 'archived', label: 'Archived' },
        ]}
        onChange={(next) => {
          onChange(next);
          setValue(next);
        }}
      />
    );
  }

  it.each([
    ['the default value', 'active', 'Status: Active', false],
    ['another value', 'archived', 'Status: Archived', true],
    ['a value no option has', 'gone', 'Status: gone', true],
  ])('a filter on %s is named with its choice and is on away from the default', (_, initial, name, on) => {
    show(<Filter initial={initial} onChange={() => {}} />);
    const pill = screen.getByRole('combobox', { name });
    expect(pill.hasAttribute('data-on')).toBe(on);
  });

  it('choosing another option reports it and turns the filter on', async () => {
    const onChange = vi.fn();
    show(<Filter initial="active" onChange={onChange} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('combobox', { name: 'Status: Active' }));
    await user.click(screen.getByRole('option', { name: 'Archived' }));
    expect(onChange).toHaveBeenCalledWith('archived');
    expect(screen.getByRole('combobox', { name: 'Status: Archived' })).toHaveAttribute('data-on');
  });
});

describe('platform tiles', () => {
  const TILES: PlatformTileItem[] = [
    { key: '1', platform: 'tiktok', title: 'TikTok' },
    { key: '2', platform: 'facebook', title: 'Facebook' },
    { key: '3', platform: 'threads', title: 'Threads' },
    { key: '4', platform: 'youtube', title: 'YouTube' },
    { key: '5', platform: 'x', title: 'X' },
  ];

  it.each([
    [4, ['TikTok', 'Facebook', 'Threads', 'YouTube'], null],
    [5, ['TikTok', 'Facebook', 'Threads'], { text: '+2', title: 'YouTube, X' }],
  ])('%i tiles show %o', (count, shown, more) => {
    const { container } = show(<PlatformTiles tiles={TILES.slice(0, count)} />);
    expect(screen.getAllByRole('img').map((tile) => tile.getAttribute('aria-label'))).toEqual(shown);
    const plus = screen.queryByText(/^\+\d+$/);
    if (more === null) expect(plus).toBeNull();
    else expect(plus).toHaveAttribute('title', more.title);
    if (more !== null) expect(plus).toHaveTextContent(more.text);
    expect(container.querySelectorAll('[data-slot="platform-tile"]')).toHaveLength(shown.length);
  });

  it('a platform without a logo shows its first two letters', () => {
    show(<PlatformTiles tiles={[{ key: 'l', platform: 'linkedin', title: 'LinkedIn' }]} />);
    expect(screen.getByRole('img', { name: 'LinkedIn' })).toHaveTextContent('LI');
  });
});

describe('table elements', () => {
  it.each([
    [Table, 'Table', 'table'],
    [TableHeader, 'TableHeader', 'table-header'],
    [TableBody, 'TableBody', 'table-body'],
    [TableFooter, 'TableFooter', 'table-footer'],
    [TableRow, 'TableRow', 'table-row'],
    [TableHead, 'TableHead', 'table-head'],
    [TableCell, 'TableCell', 'table-cell'],
    [TableCaption, 'TableCaption', 'table-caption'],
  ] as const)('%o is %s, marked %s', (Part, name, slot) => {
    expect(Part.displayName).toBe(name);
    const { container } = show(
      <Table aria-label="Parts">
        <TableCaption>Caption</TableCaption>
        <TableHeader>
          <TableRow>
            <TableHead>Head</TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          <TableRow>
            <TableCell>Cell</TableCell>
          </TableRow>
        </TableBody>
        <TableFooter>
          <TableRow>
            <TableCell>Foot</TableCell>
          </TableRow>
        </TableFooter>
      </Table>,
    );
    expect(container.querySelector(`[data-slot="${slot}"]`)).not.toBeNull();
    // The scroll cues look for the box around the table.
    expect(screen.getByRole('table', { name: 'Parts' }).parentElement).toHaveAttribute('data-slot', 'table-container');
  });
});

describe('a long table', () => {
  const many: Row[] = Array.from({ length: 1000 }, (_, i) => ({
    id: `r${i}`,
    name: `Project ${String(i).padStart(4, '0')}`,
    updatedAt: new Date(Date.UTC(2026, 0, 1) - i * 60_000).toISOString(), // newest first = by number
  }));
  const drawnNames = () =>
    [...document.querySelectorAll('tbody tr[data-row-id]')].map((r) => r.querySelector('td')?.textContent ?? '');

  it('draws only the rows near the visible band, and follows the scrolling', async () => {
    let bodyTop = 0;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const top = this.tagName === 'TBODY' ? bodyTop : 0;
      return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    show(<Harness rows={many} />);
    await act(async () => {
      await new Promise((r) => requestAnimationFrame(r));
    });
    const first = drawnNames();
    expect(first.length).toBeGreaterThan(10);
    expect(first.length).toBeLessThan(100);
    expect(first[0]).toBe('Project 0000');
    const spacers = document.querySelectorAll<HTMLElement>('tbody tr[data-spacer]');
    expect(spacers).toHaveLength(1); // nothing above the first row
    expect(parseInt(spacers[0]!.style.height, 10)).toBe((1000 - first.length) * 44);

    // The table scrolled 500 rows up: the drawn rows follow, with spacers on both sides.
    bodyTop = -500 * 44;
    await act(async () => {
      document.dispatchEvent(new Event('scroll'));
      await new Promise((r) => requestAnimationFrame(r));
    });
    const later = drawnNames();
    expect(later).toContain('Project 0500');
    expect(later).not.toContain('Project 0000');
    expect(document.querySelectorAll('tbody tr[data-spacer]')).toHaveLength(2);
  });

  it('a new order of the same rows and a scroll within the drawn rows draw no cell again', async () => {
    const drawn = vi.fn();
    const counted: DataColumn<Row>[] = [
      { accessorKey: 'name', header: 'Name', meta: { kind: 'title', sortable: true } },
      { id: 'seen', header: 'Seen', cell: ({ row }) => (drawn(row.original.id), row.original.id) },
    ];
    let bodyTop = 0;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const top = this.tagName === 'TBODY' ? bodyTop : 0;
      return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    function Counted({ rows }: { rows: Row[] }) {
      const dense = useDataTable<Row>(undefined, counted, { data: rows, getRowId: (r) => r.id, sortable: true });
      return <DataTable dense={dense} label="Things" />;
    }
    const { unmount } = show(<Counted rows={ROWS} />);
    expect(drawn).toHaveBeenCalledTimes(3);
    await userEvent.setup().click(screen.getByRole('button', { name: 'Name. Sort A to Z' }));
    expect(drawnNames()).toEqual(['alpha', 'Bravo', 'Charlie']);
    expect(drawn).toHaveBeenCalledTimes(3);
    unmount();

    show(<Counted rows={many} />);
    await act(async () => {
      await new Promise((r) => requestAnimationFrame(r));
    });
    const first = drawnNames();
    drawn.mockClear();
    bodyTop = -200;
    await act(async () => {
      document.dispatchEvent(new Event('scroll'));
      await new Promise((r) => requestAnimationFrame(r));
    });
    expect(drawnNames()).toEqual(first);
    expect(drawn).not.toHaveBeenCalled();
  });

  // Rows of two heights (a badge that wraps, a second line): 23 pixels, every third one 32. The
  // drawn rows must reach over the visible band at every step of a scroll down and back up, and
  // what is measured of them must not move the drawn rows again and again.
  it('rows of unequal heights: the drawn rows cover the visible band all the way down and back', async () => {
    const VIEW = 800;
    const tall = (id: string) => Number(id.slice(1)) % 3 === 0;
    const heightOf = (el: HTMLElement) => {
      if (el.tagName !== 'TR') return 0;
      const id = el.dataset.rowId;
      if (id !== undefined && !id.startsWith('group-')) return tall(id) ? 32 : 23;
      return el.dataset.spacer !== undefined ? parseFloat(el.style.height) : 0;
    };
    let bodyTop = 0;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const top = this.tagName === 'TBODY' ? bodyTop : 0;
      const height = heightOf(this);
      return { top, bottom: top + height, left: 0, right: 0, width: 0, height, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return heightOf(this);
    });
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(VIEW);
    const failures = vi.spyOn(console, 'error').mockImplementation(() => {});
    show(<Harness rows={many.slice(0, 400)} />);
    const settle = async () => {
      await act(async () => {
        document.dispatchEvent(new Event('scroll'));
        await new Promise((r) => requestAnimationFrame(r));
      });
    };
    await settle();
    // The body's rows laid out as a browser would: spacers and the drawn rows one after another.
    const laidOut = () => {
      const rows = [...document.querySelectorAll<HTMLElement>('tbody tr')];
      const heights = rows.map(heightOf);
      const drawnFrom = rows[0]?.dataset.spacer !== undefined ? heights[0]! : 0;
      const drawnTo = drawnFrom + heights.filter((_, i) => rows[i]!.dataset.rowId !== undefined).reduce((a, b) => a + b, 0);
      return { drawnFrom, drawnTo, total: heights.reduce((a, b) => a + b, 0) };
    };
    const seen = new Set<string>();
    let scrolled = 0;
    for (const direction of [1, -1]) {
      for (let end = false; !end; ) {
        const { total } = laidOut();
        scrolled = Math.max(0, Math.min(total - VIEW, scrolled + 400 * direction));
        end = direction > 0 ? scrolled === total - VIEW : scrolled === 0;
        bodyTop = -scrolled;
        await settle();
        const drawn = drawnNames();
        const { drawnFrom, drawnTo } = laidOut();
        expect(drawnFrom).toBeLessThanOrEqual(scrolled);
        expect(drawnTo).toBeGreaterThanOrEqual(Math.min(laidOut().total, scrolled + VIEW));
        await settle(); // nothing moves while the table stands still
        expect(drawnNames()).toEqual(drawn);
        for (const name of drawn) seen.add(name);
      }
    }
    expect(failures).not.toHaveBeenCalled();
    // Scrolled to the end and back, every row was drawn at some point.
    expect(seen.size).toBe(400);
    expect(drawnNames()[0]).toBe('Project 0000');
  });

  it('sorts all rows, not only the drawn ones', async () => {
    show(<Harness rows={many} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Name. Sort A to Z' }));
    await user.click(screen.getByRole('button', { name: 'Name, sorted A to Z. Sort Z to A' }));
    expect(drawnNames()[0]).toBe('Project 0999');
  });
});

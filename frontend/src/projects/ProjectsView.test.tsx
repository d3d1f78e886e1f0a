import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { uiStateGet } from '../state/uiState';
import { FakeService, json, type ServiceCall } from '../test/fakeService';
import { freshPage, sessionFor } from '../test/reset';
import { projectRecord } from '../test/projects';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { ProjectsView } from './ProjectsView';

let service: FakeService;

const project = projectRecord;

// The list answers by the query it gets: status, search and page cursor.
function answer(call: ServiceCall) {
  const query = new URL(call.path, 'http://x').searchParams;
  const status = query.get('status');
  const search = query.get('search') ?? '';
  if (status === 'archived') return json(200, { items: [], nextCursor: null });
  if (query.get('cursor') === 'c2') return json(200, { items: [project('p3', 'Corner Shop')], nextCursor: null });
  const all = [project('p1', 'Acme Bikes'), project('p2', 'Bloom Tea')].filter((p) => p.name.toLowerCase().startsWith(search.toLowerCase()));
  return json(200, { items: all, nextCursor: search === '' ? 'c2' : null });
}

const listCalls = () => service.calls.filter((c) => c.path.startsWith('/projects?')).map((c) => c.path);

function mount() {
  const onOpen = vi.fn();
  render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <ProjectsView onOpen={onOpen} />
      </ProjectWorkspace>
    </I18nProvider>,
  );
  return onOpen;
}

const rowNames = () =>
  within(screen.getByRole('region', { name: 'Projects records' }))
    .queryAllByRole('button')
    .map((b) => b.textContent)
    .filter((text) => text !== 'Clear filters' && text !== 'Retry' && !text?.startsWith('Name') && !text?.startsWith('Status') && !text?.startsWith('Updated'));

beforeEach(() => {
  freshPage().seed('session.json', { session: sessionFor('u1') });
  service = new FakeService().install();
  service.on('GET', '/projects', answer);
});

describe('the projects view', () => {
  it('a search is trimmed and starts again from the first page', async () => {
    mount();
    await screen.findByRole('button', { name: 'Acme Bikes' });
    expect(screen.getByText('2 projects')).toBeInTheDocument();
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Next page' }));
    await screen.findByRole('button', { name: 'Corner Shop' });
    const field = screen.getByRole('searchbox', { name: 'Search by name prefix' });
    expect(field).toHaveAttribute('id', 'project-search');
    await user.type(field, ' bl ');
    await vi.waitFor(() => expect(rowNames()).toEqual(['Bloom Tea']));
    const searches = listCalls().filter((path) => !path.includes('search=&'));
    expect(searches.at(-1)).toBe('/projects?status=active&search=bl&limit=25');
    // No request pairs a search with the cursor of the unsearched list, or keeps the blanks.
    expect(searches.filter((path) => path.includes('cursor=') || path.includes('+') || path.includes('%20'))).toEqual([]);
    expect(screen.queryByRole('navigation', { name: 'Project list pages' })).toBeNull();
  });

  it('the status filter changes the list; clearing the filters returns to active projects', async () => {
    mount();
    await screen.findByRole('button', { name: 'Acme Bikes' });
    const user = userEvent.setup();
    await user.click(screen.getByRole('combobox', { name: 'Status: Active' }));
    await user.click(screen.getByRole('option', { name: 'Archived' }));
    expect(await screen.findByText('No archived projects.')).toBeInTheDocument();
    expect(screen.getByRole('combobox', { name: 'Status: Archived' })).toHaveAttribute('data-on');
    expect(listCalls()).toContain('/projects?status=archived&search=&limit=25');
    await user.click(screen.getByRole('button', { name: 'Clear filters' }));
    await screen.findByRole('button', { name: 'Acme Bikes' });
    expect(screen.getByRole('combobox', { name: 'Status: Active' })).not.toHaveAttribute('data-on');
  });

  it('pages forward by the cursor and back to the first page', async () => {
    mount();
    await screen.findByRole('button', { name: 'Acme Bikes' });
    const user = userEvent.setup();
    const pages = screen.getByRole('navigation', { name: 'Project list pages' });
    expect(pages).toHaveTextContent('Page 1');
    expect(within(pages).getByRole('button', { name: 'Previous page' })).toBeDisabled();
    await user.click(within(pages).getByRole('button', { name: 'Next page' }));
    await screen.findByRole('button', { name: 'Corner Shop' });
    expect(listCalls()).toContain('/projects?status=active&search=&limit=25&cursor=c2');
    expect(screen.getByRole('navigation', { name: 'Project list pages' })).toHaveTextContent('Page 2');
    await user.click(screen.getByRole('button', { name: 'Previous page' }));
    await screen.findByRole('button', { name: 'Acme Bikes' });
    expect(screen.getByRole('navigation', { name: 'Project list pages' })).toHaveTextContent('Page 1');
  });

  it('remembers its order under its own table key', async () => {
    mount();
    await screen.findByRole('button', { name: 'Acme Bikes' });
    await userEvent.setup().click(screen.getByRole('button', { name: 'Name. Sort A to Z' }));
    expect(uiStateGet('table:projects.list', (v): v is unknown => v !== undefined)).toEqual({ v: 1, sort: { id: 'name', desc: false } });
  });
});

describe('the welcome screen', () => {
  // [what the account holds, shows the welcome screen]
  it.each([
    ['no projects at all', [], true],
    ['only archived projects', [project('p9', 'Old Shop', true)], false],
  ] as const)('%s', async (_name, stored, welcome) => {
    service.on('GET', '/projects', (call) => {
      const status = new URL(call.path, 'http://x').searchParams.get('status');
      const items = stored.filter((p) => status === 'all' || (status === 'archived') === p.archived);
      return json(200, { items, nextCursor: null });
    });
    mount();
    if (welcome) {
      expect(await screen.findByRole('heading', { name: 'Welcome to orvanta' })).toBeInTheDocument();
    } else {
      // The archived projects stay reachable: the table with its status filter, and the hint.
      expect(await screen.findByText('No active projects. Create one, or view archived projects.')).toBeInTheDocument();
      expect(screen.queryByRole('heading', { name: 'Welcome to orvanta' })).toBeNull();
      expect(screen.getByRole('combobox', { name: 'Status: Active' })).toBeInTheDocument();
    }
  });
});

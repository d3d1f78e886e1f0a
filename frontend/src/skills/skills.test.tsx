import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { COOLDOWN_MS, ProjectPanels } from '../panels/ProjectPanels';
import { StackSheet } from '../panels/StackSheet';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { freshPage, sessionFor } from '../test/reset';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { requestSkillsSheet, SkillsSheetHost } from './openSkills';
import { SkillsPanel } from './SkillsPanel';
import { resetSkillsState } from './skillsState';
import { SessionBar } from '../studio/workspace/SessionBar';

let orvanta: FakeOrvanta;

const CTX = { userId: 'u1', projectId: 'p1', projectName: 'Acme Bikes' };

function configReply(extra: Record<string, unknown> = {}) {
  return {
    projectId: 'p1',
    skills: [
      { name: 'brief', origin: 'project', description: 'Write a brief.', off: false, hidden: false, replaces: 'builtin', manual: false, argumentHint: null, dir: '/d/projects/p1/skills/brief' },
      { name: 'tidy', origin: 'personal', description: 'Tidy things.', off: true, hidden: false, replaces: null, manual: true, argumentHint: '[path]', dir: '/d/agent/skills/tidy' },
      { name: 'brief', origin: 'builtin', description: 'Built-in brief.', off: false, hidden: true, replaces: null, manual: false, argumentHint: null, dir: '/b/brief' },
    ],
    skipped: [{ name: 'broken', origin: 'project', why: 'SKILL.md has no description', dir: '/d/projects/p1/skills/broken' }],
    off: ['tidy'],
    instructions: [
      { scope: 'personal', path: '/d/agent/AGENTS.md', text: '', chars: 0, cap: 8000 },
      { scope: 'project', path: '/d/projects/p1/AGENTS.md', text: '# House rules\n- Metric first.\n', chars: 30, cap: 8000 },
    ],
    complete: true,
    configError: null,
    shared: { path: '/d/projects/p1/shared', exists: true, files: 0, bytes: 0, top: [], leftOut: 0, unreadable: false, truncated: false },
    proposals: [],
    ...extra,
  };
}

const openPanels = () => [...document.querySelectorAll<HTMLElement>('[data-project-panel]:not([data-closing])')];
const topPanel = () => within(openPanels().at(-1)!);
// Past the stack's pause after a move: a click during it is ignored.
const settle = () => act(() => void vi.advanceTimersByTime(COOLDOWN_MS + 10));

function mount() {
  render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
          <ProjectPanels>
            <SkillsSheetHost />
            <SkillsPanel {...CTX} />
            <SessionBar
              project={{ id: 'p1', name: 'Acme Bikes' }}
              name="Launch"
              savedCount={0}
              onBack={() => {}}
              onRename={() => {}}
              onReveal={() => {}}
              onClose={() => {}}
              onSkills={() => requestSkillsSheet({ ...CTX, sessionName: 'Launch', toggle: true })}
            />
          </ProjectPanels>
        </StackSheet>
      </ProjectWorkspace>
    </I18nProvider>,
  );
}

async function openMain() {
  await userEvent.click(screen.getByRole('button', { name: 'Open skills and instructions' }));
  await waitFor(() => expect(openPanels()).toHaveLength(1));
  await topPanel().findByText('Skills in effect');
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
  orvanta = freshPage();
  resetSkillsState();
  const service = new FakeService().install();
  service.on('GET', '/projects', () => json(200, { items: [], nextCursor: null }));
  orvanta.handlers.set('skills_config', () => configReply());
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the project card', () => {
  it('sums up the configuration and is left out in a plain browser', async () => {
    orvanta.handlers.set('skills_config', () => configReply({ proposals: [{ name: 'x', sessionId: 's', viewId: 'v', proposedAt: 1 }] }));
    mount();
    const card = await screen.findByTestId('skills-card');
    await within(card).findByText('1 skill on · 1 off · 1 not loaded · instructions for this project');
    expect(within(card).getByText('1 to review')).toBeInTheDocument();
    expect(orvanta.callsOf('skills_config')[0]!.args).toEqual({ userId: 'u1', projectId: 'p1' });
  });

  it('says so when the folders can’t be read', async () => {
    orvanta.failing.set('skills_config', { code: 'io', message: 'Permission denied' });
    mount();
    await screen.findByText('Couldn’t read the agent folders');
  });

  it('is not there outside orvanta', async () => {
    orvanta.desktop = false;
    mount();
    await screen.findByRole('button', { name: 'Skills' });
    expect(screen.queryByTestId('skills-card')).toBeNull();
    expect(orvanta.callsOf('skills_config')).toHaveLength(0);
  });
});

describe('the main sheet', () => {
  it('shows instructions, groups and rows from one shared load', async () => {
    mount();
    await openMain();
    const sheet = topPanel();
    // The card and the sheet asked at the same moment or one after the other: never more than twice.
    expect(orvanta.callsOf('skills_config').length).toBeLessThanOrEqual(2);
    expect(sheet.getByRole('button', { name: 'Write All your projects' })).toBeInTheDocument();
    expect(sheet.getByRole('button', { name: 'Edit This project' })).toBeInTheDocument();
    expect(sheet.getByText('House rules · Metric first.')).toBeInTheDocument();
    expect(sheet.getByText('1 on · 1 off · 1 not loaded')).toBeInTheDocument();
    expect(sheet.getByRole('button', { name: 'brief: details' })).toHaveTextContent('Replaces the built-in skill');
    expect(sheet.getByRole('button', { name: 'tidy: details' })).toHaveTextContent('Off for this project · Tidy things.');
    expect(sheet.getByRole('button', { name: 'brief, hidden' })).toHaveTextContent('Hidden · this project’s skill replaces it');
    expect(sheet.getByRole('button', { name: 'broken, not loaded' })).toHaveTextContent('Not loaded · SKILL.md has no description');
    expect(sheet.getByRole('switch', { name: 'Turn off brief' })).toBeChecked();
    expect(sheet.getByRole('switch', { name: 'Turn on tidy' })).not.toBeChecked();
    expect(sheet.getByText('Nothing here yet')).toBeInTheDocument();
  });

  it('reports a failed first load with Retry, and a later load keeps the list', async () => {
    orvanta.failing.set('skills_config', { code: 'internal', message: 'The pool is gone.' });
    mount();
    await userEvent.click(screen.getByRole('button', { name: 'Open skills and instructions' }));
    const sheet = () => topPanel();
    await waitFor(() => expect(sheet().getByRole('alert')).toHaveTextContent('Couldn’t read the agent foldersThe pool is gone.'));
    orvanta.failing.delete('skills_config');
    await userEvent.click(sheet().getByRole('button', { name: 'Retry' }));
    await sheet().findByText('Skills in effect');
    orvanta.failing.set('skills_config', { code: 'internal', message: 'Again.' });
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(orvanta.callsOf('skills_config').length).toBeGreaterThanOrEqual(4));
    expect(sheet().getByText('Skills in effect')).toBeInTheDocument();
    expect(sheet().queryByText('Couldn’t read the agent folders')).toBeNull();
  });

  it('switches a skill off and reloads; a refusal shows in the notice', async () => {
    orvanta.handlers.set('skills_set_off', () => ({ off: ['brief', 'tidy'] }));
    mount();
    await openMain();
    const loads = orvanta.callsOf('skills_config').length;
    await userEvent.click(topPanel().getByRole('switch', { name: 'Turn off brief' }));
    await waitFor(() => expect(orvanta.callsOf('skills_set_off')).toHaveLength(1));
    expect(orvanta.callsOf('skills_set_off')[0]!.args).toEqual({ projectId: 'p1', name: 'brief', off: true });
    await waitFor(() => expect(orvanta.callsOf('skills_config').length).toBeGreaterThan(loads));

    orvanta.failing.set('skills_set_off', { code: 'io', message: 'Couldn’t save config.json: Read-only file system' });
    await userEvent.click(topPanel().getByRole('switch', { name: 'Turn on tidy' }));
    await topPanel().findByText('Couldn’t save config.json: Read-only file system');
    // The switch shows what the configuration says.
    expect(topPanel().getByRole('switch', { name: 'Turn on tidy' })).not.toBeChecked();
    await userEvent.click(topPanel().getByRole('button', { name: 'Dismiss' }));
    expect(topPanel().queryByText('Couldn’t save config.json: Read-only file system')).toBeNull();
  });

  it('reloads when an agent proposes a skill, not for other views', async () => {
    mount();
    await openMain();
    const loads = orvanta.callsOf('skills_config').length;
    act(() => orvanta.emit('session://panel', { sessionId: 's1', reason: 'created', view: { id: 'v1', kind: 'page' } }));
    act(() => orvanta.emit('session://panel', { sessionId: 's1', reason: 'created', view: { id: 'v2', kind: 'skill' } }));
    await waitFor(() => expect(orvanta.callsOf('skills_config').length).toBe(loads + 1));
  });

  it('toggles from the session header, and a plain request leaves it open', async () => {
    mount();
    const header = screen.getByRole('button', { name: 'Skills' });
    expect(header).toHaveAttribute('title', 'Skills and instructions for Acme Bikes');
    expect(header).toHaveAttribute('aria-pressed', 'false');
    await userEvent.click(header);
    await waitFor(() => expect(openPanels()).toHaveLength(1));
    await topPanel().findByText(/This session read them when it opened/);
    expect(header).toHaveAttribute('aria-pressed', 'true');
    await settle();
    await userEvent.click(screen.getByRole('button', { name: 'Open skills and instructions' }));
    await settle();
    expect(openPanels()).toHaveLength(1);
    await userEvent.click(header);
    await waitFor(() => expect(openPanels()).toHaveLength(0));
    await waitFor(() => expect(header).toHaveAttribute('aria-pressed', 'false'));
  });
});

describe('a skill’s sheet', () => {
  it('shows SKILL.md and files, and a failure with Retry', async () => {
    orvanta.failing.set('skills_skill', { code: 'not_found', message: 'This skill is no longer on this computer.' });
    mount();
    await openMain();
    await userEvent.click(topPanel().getByRole('button', { name: 'tidy: details' }));
    await waitFor(() => expect(openPanels()).toHaveLength(2));
    await topPanel().findByText('This skill is no longer on this computer.');
    expect(orvanta.callsOf('skills_skill')[0]!.args).toEqual({ projectId: 'p1', origin: 'personal', name: 'tidy' });
    expect(topPanel().getByText('Only when you type /tidy')).toBeInTheDocument();
    expect(topPanel().getByText('[path]')).toBeInTheDocument();
    orvanta.failing.delete('skills_skill');
    orvanta.handlers.set('skills_skill', () => ({
      name: 'tidy',
      origin: 'personal',
      dir: '/d/agent/skills/tidy',
      skillMd: '---\nname: tidy\n---\n\n# tidy\n',
      files: [
        { path: 'SKILL.md', bytes: 30 },
        { path: 'notes/a.txt', bytes: 2048 },
      ],
      bytes: 2078,
    }));
    await userEvent.click(topPanel().getByRole('button', { name: 'Retry' }));
    await topPanel().findByText('5 lines · 30 B');
    expect(topPanel().getByText('2 files · 2 KB')).toBeInTheDocument();
    expect(topPanel().getByLabelText('SKILL.md').querySelector('[data-front-matter]')).toHaveTextContent('name: tidy');
  });
});

describe('the new-skill sheet', () => {
  async function openNew() {
    mount();
    await openMain();
    await userEvent.click(topPanel().getByRole('button', { name: 'New skill' }));
    await waitFor(() => expect(openPanels()).toHaveLength(2));
    await settle();
    return topPanel();
  }

  it('creates with the trimmed description and shows what was made', async () => {
    orvanta.handlers.set('skills_create', () => ({ file: '/d/projects/p1/skills/launch/SKILL.md', dir: '/d/projects/p1/skills/launch' }));
    const sheet = await openNew();
    const create = sheet.getByRole('button', { name: 'Create skill' });
    expect(create).toBeDisabled();
    await userEvent.type(sheet.getByLabelText('Name'), 'Launch Plan');
    expect(sheet.getByText('Use lower-case letters, digits and hyphens: launch-plan')).toBeInTheDocument();
    await userEvent.click(sheet.getByRole('button', { name: 'Use launch-plan' }));
    expect(sheet.getByLabelText('Name')).toHaveValue('launch-plan');
    await userEvent.type(sheet.getByLabelText('Description'), '  Plans a launch.  ');
    await userEvent.click(sheet.getByRole('button', { name: 'Create skill' }));
    await sheet.findByText('Created launch-plan');
    expect(orvanta.callsOf('skills_create')[0]!.args).toEqual({ projectId: 'p1', scope: 'project', name: 'launch-plan', description: 'Plans a launch.' });
    expect(sheet.getByText('Agents pick it from the next session. You can run it now with /launch-plan.')).toBeInTheDocument();
  });

  it('offers to switch on a name that is off, and says when that fails', async () => {
    orvanta.handlers.set('skills_create', () => ({ file: '/d/agent/skills/tidy/SKILL.md', dir: '/d/agent/skills/tidy' }));
    orvanta.failing.set('skills_set_off', { code: 'io', message: 'Couldn’t save config.json: disk full' });
    const sheet = await openNew();
    await userEvent.type(sheet.getByLabelText('Name'), 'tidy');
    await userEvent.click(sheet.getByRole('radio', { name: /All your projects/ }));
    expect(sheet.getByText('You already have a skill called tidy for all projects. Open it from the list to change it.')).toBeInTheDocument();
    expect(sheet.getByRole('button', { name: 'Create and switch on' })).toBeDisabled();
    await userEvent.click(sheet.getByRole('radio', { name: /This project/ }));
    expect(sheet.getByText('Off in this project')).toBeInTheDocument();
    expect(sheet.getByText('tidy is switched off for Acme Bikes, so the new skill starts off here too and agents in Acme Bikes use neither it nor the tidy it replaces.')).toBeInTheDocument();
    await userEvent.type(sheet.getByLabelText('Description'), 'Tidy here.');
    expect(sheet.getByRole('button', { name: 'Create, keep off' })).toBeEnabled();
    await userEvent.click(sheet.getByRole('button', { name: 'Create and switch on' }));
    await sheet.findByText('Created tidy');
    expect(orvanta.callsOf('skills_set_off')[0]!.args).toEqual({ projectId: 'p1', name: 'tidy', off: false });
    expect(sheet.getByText('Created, but it couldn’t be switched on: Couldn’t save config.json: disk full')).toBeInTheDocument();
    expect(sheet.getByText('It’s off for Acme Bikes, so agents here don’t see it and /tidy doesn’t run it. Switch it on from its sheet.')).toBeInTheDocument();
  });

  it('keeps the form and says why when creating fails', async () => {
    orvanta.failing.set('skills_create', { code: 'invalid', message: 'There’s already a skill called “x” here.' });
    const sheet = await openNew();
    await userEvent.type(sheet.getByLabelText('Name'), 'x');
    await userEvent.type(sheet.getByLabelText('Description'), 'd');
    await userEvent.click(sheet.getByRole('button', { name: 'Create skill' }));
    await sheet.findByText('Couldn’t create the skill');
    expect(sheet.getByText('There’s already a skill called “x” here.')).toBeInTheDocument();
    expect(sheet.getByLabelText('Name')).toHaveValue('x');
  });
});

describe('the instructions editor', () => {
  async function openEditor() {
    mount();
    await openMain();
    await userEvent.click(topPanel().getByRole('button', { name: 'Edit This project' }));
    await waitFor(() => expect(openPanels()).toHaveLength(2));
    await settle();
    return topPanel();
  }

  it('saves against the text it opened with', async () => {
    orvanta.handlers.set('skills_instructions_save', () => ({ text: 'x\n', chars: 2 }));
    const sheet = await openEditor();
    const field = sheet.getByLabelText('Instructions for this project');
    expect(field).toHaveValue('# House rules\n- Metric first.\n');
    expect(sheet.getByRole('button', { name: 'Save' })).toBeDisabled();
    await userEvent.type(field, '- Be brief.');
    await userEvent.click(sheet.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(openPanels()).toHaveLength(1));
    expect(orvanta.callsOf('skills_instructions_save')[0]!.args).toEqual({
      projectId: 'p1',
      scope: 'project',
      text: '# House rules\n- Metric first.\n- Be brief.',
      base: '# House rules\n- Metric first.\n',
    });
  });

  it('shows a change on disk as a conflict: compare, load theirs, restore, save over it', async () => {
    orvanta.failing.set('skills_instructions_save', { code: 'changed', message: 'AGENTS.md changed on disk after you opened it here.' });
    const sheet = await openEditor();
    const field = sheet.getByLabelText('Instructions for this project');
    await userEvent.type(field, 'Mine.');
    orvanta.handlers.set('skills_config', () =>
      configReply({ instructions: [{ scope: 'personal', text: '' }, { scope: 'project', text: '# House rules\n- Imperial.\n' }] }),
    );
    await userEvent.click(sheet.getByRole('button', { name: 'Save' }));
    await sheet.findByText('Changed in another editor');
    await userEvent.click(sheet.getByRole('button', { name: 'Compare' }));
    expect(document.querySelector('[data-diff="del"]')).toHaveTextContent('- Imperial.');
    expect([...document.querySelectorAll('[data-diff="add"]')].map((e) => e.textContent)).toEqual(['- Metric first.', 'Mine.']);

    await userEvent.click(sheet.getByRole('button', { name: 'Load theirs' }));
    expect(field).toHaveValue('# House rules\n- Imperial.\n');
    expect(sheet.queryByText('Changed in another editor')).toBeNull();
    expect(sheet.getByRole('button', { name: 'Save' })).toBeDisabled();
    await userEvent.click(sheet.getByRole('button', { name: 'Restore your text' }));
    expect(field).toHaveValue('# House rules\n- Metric first.\nMine.');

    orvanta.failing.delete('skills_instructions_save');
    orvanta.handlers.set('skills_instructions_save', () => ({ text: '', chars: 0 }));
    await userEvent.click(sheet.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(orvanta.callsOf('skills_instructions_save')).toHaveLength(2));
    expect(orvanta.callsOf('skills_instructions_save')[1]!.args).toMatchObject({ base: '# House rules\n- Imperial.\n', text: '# House rules\n- Metric first.\nMine.' });
  });

  it('marks a text over the cap and tells how much to cut; other failures say Couldn’t save', async () => {
    orvanta.failing.set('skills_instructions_save', { code: 'io', message: 'Instructions are kept under 256 KiB; agents read the first 8,000 characters.' });
    const sheet = await openEditor();
    const field = sheet.getByLabelText('Instructions for this project');
    await userEvent.clear(field);
    await userEvent.click(field);
    await userEvent.paste('x'.repeat(8000));
    expect(sheet.getByText('8,000 / 8,000 characters')).not.toHaveAttribute('data-over');
    await userEvent.paste('y');
    expect(sheet.getByText('8,001 / 8,000 characters')).toHaveAttribute('data-over');
    expect(sheet.getByText('Agents read the first 8,000 and a line naming this file. Cut 1 to fit.')).toBeInTheDocument();
    await userEvent.click(sheet.getByRole('button', { name: 'Save' }));
    await sheet.findByText('Couldn’t save');
    expect(sheet.getByText('Instructions are kept under 256 KiB; agents read the first 8,000 characters.')).toBeInTheDocument();
  });
});

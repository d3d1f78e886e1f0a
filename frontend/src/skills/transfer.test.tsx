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
import { exportFileName } from './ExportSheet';
import { importCounts, importedBody } from './importTexts';
import { SkillsSheetHost } from './openSkills';
import { ProposalCard } from './ProposalCard';
import { webHosts } from './ReviewParts';
import { SkillsPanel } from './SkillsPanel';
import { resetSkillsState } from './skillsState';
import { readImportReview } from './transferApi';

let orvanta: FakeOrvanta;

const CTX = { userId: 'u1', projectId: 'p1', projectName: 'Acme Bikes' };
const PROPOSAL = { sessionId: 's1', viewId: 'v1', name: 'seo-audit', agentName: 'Claude', cli: true, sessionName: 'Launch', proposedAt: 1, taint: null, files: 2, bytes: 90, replaces: null };

function configReply(extra: Record<string, unknown> = {}) {
  return {
    skills: [],
    skipped: [],
    off: [],
    instructions: [
      { scope: 'personal', text: '', chars: 0, cap: 8000 },
      { scope: 'project', text: 'Old rules.\n', chars: 11, cap: 8000 },
    ],
    complete: true,
    configError: null,
    shared: null,
    proposals: [PROPOSAL],
    ...extra,
  };
}

const SKILL_MD = '---\nname: seo-audit\ndescription: Audits a page.\n---\n\n# Steps\n';

function reviewReply(extra: Record<string, unknown> = {}) {
  return {
    name: 'seo-audit',
    sessionId: 's1',
    viewId: 'v1',
    sessionName: 'Launch',
    agentName: 'Claude',
    proposedAt: 1,
    taint: null,
    cli: true,
    state: 'proposed',
    installedAt: null,
    installedScope: null,
    scope: 'project',
    description: 'Audits a page.',
    argumentHint: null,
    manual: false,
    skillMd: SKILL_MD,
    oldSkillMd: null,
    files: [
      { path: 'SKILL.md', change: 'added', bytes: 60 },
      { path: 'check.md', change: 'added', bytes: 30 },
    ],
    bytes: 90,
    change: 'new',
    replaces: null,
    shadowedBy: null,
    digest: 'a'.repeat(64),
    target: '/d/projects/p1/skills/seo-audit',
    ...extra,
  };
}

const openPanels = () => [...document.querySelectorAll<HTMLElement>('[data-project-panel]:not([data-closing])')];
const topPanel = () => within(openPanels().at(-1)!);
const settle = () => act(() => void vi.advanceTimersByTime(COOLDOWN_MS + 10));

function mount(extra?: React.ReactNode) {
  render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
          <ProjectPanels>
            <SkillsSheetHost />
            <SkillsPanel {...CTX} />
            {extra}
          </ProjectPanels>
        </StackSheet>
      </ProjectWorkspace>
    </I18nProvider>,
  );
}

async function openMain() {
  mount();
  await userEvent.click(screen.getByRole('button', { name: 'Open skills and instructions' }));
  await waitFor(() => expect(openPanels()).toHaveLength(1));
  await topPanel().findByText('Proposed by agents');
  await settle();
}

async function openReview() {
  await openMain();
  await userEvent.click(topPanel().getByRole('button', { name: 'Review seo-audit' }));
  await waitFor(() => expect(openPanels()).toHaveLength(2));
  await settle();
  return topPanel;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
  orvanta = freshPage();
  resetSkillsState();
  const service = new FakeService().install();
  service.on('GET', '/projects', () => json(200, { items: [], nextCursor: null }));
  orvanta.handlers.set('skills_config', () => configReply());
  orvanta.handlers.set('skill_proposal_review', (args) => reviewReply({ scope: args.scope }));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the review of a proposed skill', () => {
  it('reviews for the chosen scope and installs with the digest it showed', async () => {
    orvanta.handlers.set('skill_proposal_install', (args) => ({ name: 'seo-audit', scope: args.scope, installedAt: Date.now(), dir: '/d/agent/skills/seo-audit' }));
    const sheet = await openReview();
    await sheet().findByText('New skill');
    expect(orvanta.callsOf('skill_proposal_review')[0]!.args).toEqual({ userId: 'u1', sessionId: 's1', viewId: 'v1', scope: 'project' });
    expect(sheet().getByText('Nothing in Acme Bikes or in your skills for all projects has this name.')).toBeInTheDocument();
    expect(sheet().getByText('orvanta can’t tell what a CLI agent read before drafting. Read the SKILL.md before you install.')).toBeInTheDocument();
    expect(sheet().getByText('2 files · 90 B')).toBeInTheDocument();

    orvanta.handlers.set('skill_proposal_review', (args) => reviewReply({ scope: args.scope, digest: 'b'.repeat(64) }));
    await userEvent.click(sheet().getByRole('radio', { name: /All your projects/ }));
    await sheet().findByText('None of your skills for all projects has this name.');
    expect(orvanta.callsOf('skill_proposal_review').at(-1)!.args).toMatchObject({ scope: 'personal' });
    const loads = orvanta.callsOf('skills_config').length;
    await userEvent.click(sheet().getByRole('button', { name: 'Install' }));
    await sheet().findByText(/^Installed for all your projects · /);
    expect(orvanta.callsOf('skill_proposal_install')[0]!.args).toEqual({ userId: 'u1', sessionId: 's1', viewId: 'v1', scope: 'personal', digest: 'b'.repeat(64) });
    expect(sheet().getByRole('button', { name: 'Done' })).toBeInTheDocument();
    expect(sheet().queryByRole('radio')).toBeNull();
    // The listing loads again: the proposal is no longer waiting.
    await waitFor(() => expect(orvanta.callsOf('skills_config').length).toBeGreaterThan(loads));
  });

  it('turns a changed draft into the stale notice, and Review again shows the new version', async () => {
    orvanta.failing.set('skill_proposal_install', { code: 'changed', message: 'The skill changed after you opened the review. Nothing was installed; review it again.' });
    const sheet = await openReview();
    await sheet().findByText('New skill');
    await userEvent.click(sheet().getByRole('button', { name: 'Install' }));
    await sheet().findByText('Changed since you opened it');
    orvanta.handlers.set('skill_proposal_review', () => reviewReply({ change: 'same', files: [{ path: 'SKILL.md', change: 'same', bytes: 60 }] }));
    await userEvent.click(sheet().getByRole('button', { name: 'Review again' }));
    await sheet().findByText('Installing changes nothing.');
    expect(sheet().queryByText('Changed since you opened it')).toBeNull();
    expect(sheet().getByRole('button', { name: 'Install' })).toBeDisabled();
  });

  it('loads the review again on a refusal, which then shows what was refused', async () => {
    orvanta.failing.set('skill_proposal_install', { code: 'refused', message: 'run.sh: not a regular file' });
    const sheet = await openReview();
    await sheet().findByText('New skill');
    orvanta.handlers.set('skill_proposal_review', () => ({ ...reviewReply(), refusals: [{ path: 'run.sh', kind: 'special', why: 'not a regular file' }], skillMd: undefined, digest: undefined }));
    await userEvent.click(sheet().getByRole('button', { name: 'Install' }));
    await sheet().findByText('Can’t install this skill');
    expect(sheet().getByText('1 file breaks the install rules. Nothing was copied. Claude was told what to fix; it can propose the skill again.')).toBeInTheDocument();
    expect(sheet().getByText('not a regular file')).toBeInTheDocument();
    expect(sheet().getByRole('button', { name: 'Close' })).toBeInTheDocument();
    expect(sheet().queryByRole('button', { name: 'Install' })).toBeNull();
  });

  it('says so when the skill is installed but the session couldn’t keep the decision', async () => {
    const warning = 'The skill is installed, but the proposal couldn’t be marked installed: disk full';
    orvanta.handlers.set('skill_proposal_install', (args) => ({ name: 'seo-audit', scope: args.scope, installedAt: Date.now(), dir: '/d/p/skills/seo-audit', warning }));
    const sheet = await openReview();
    await sheet().findByText('New skill');
    await userEvent.click(sheet().getByRole('button', { name: 'Install' }));
    await sheet().findByText(/^Installed for this project · /);
    expect(sheet().getByText('The session didn’t keep the decision')).toBeInTheDocument();
    expect(sheet().getByText(warning)).toBeInTheDocument();
  });

  it('shows other install failures by their sentence and keeps the review', async () => {
    orvanta.failing.set('skill_proposal_install', { code: 'io', message: 'Couldn’t install the skill: disk full' });
    const sheet = await openReview();
    await sheet().findByText('New skill');
    await userEvent.click(sheet().getByRole('button', { name: 'Install' }));
    await sheet().findByText('Couldn’t install the skill: disk full');
    expect(sheet().getByRole('button', { name: 'Install' })).toBeEnabled();
  });

  it('declines after asking, and a failure to read the proposal offers Retry', async () => {
    orvanta.failing.set('skill_proposal_review', { code: 'not_found', message: 'This proposal is no longer in the session.' });
    orvanta.handlers.set('skill_proposal_decline', () => ({ declinedAt: Date.now() }));
    const sheet = await openReview();
    await sheet().findByText('Couldn’t read the proposal');
    expect(sheet().getByText('This proposal is no longer in the session.')).toBeInTheDocument();
    orvanta.failing.delete('skill_proposal_review');
    await userEvent.click(sheet().getByRole('button', { name: 'Retry' }));
    await sheet().findByText('New skill');

    await userEvent.click(sheet().getByRole('button', { name: 'Decline…' }));
    expect(sheet().getByText('Decline seo-audit? The agent is told; nothing is installed.')).toBeInTheDocument();
    expect(sheet().getByRole('button', { name: 'Keep it' })).toHaveFocus();
    await userEvent.click(sheet().getByRole('button', { name: 'Keep it' }));
    expect(orvanta.callsOf('skill_proposal_decline')).toHaveLength(0);
    await userEvent.click(sheet().getByRole('button', { name: 'Decline…' }));
    await userEvent.click(sheet().getByRole('button', { name: 'Decline' }));
    await sheet().findByText(/^Declined · /);
    expect(sheet().getByText('Claude was told. The draft stays in work/skills/seo-audit/ in the session’s folder.')).toBeInTheDocument();
    expect(orvanta.callsOf('skill_proposal_decline')[0]!.args).toEqual({ userId: 'u1', sessionId: 's1', viewId: 'v1' });
  });

  it('marks a changed skill file by file and warns of what the conversation read', async () => {
    orvanta.handlers.set('skill_proposal_review', () =>
      reviewReply({
        cli: false,
        change: 'changed',
        shadowedBy: 'project',
        oldSkillMd: SKILL_MD.replace('# Steps', '# Old steps'),
        files: [
          { path: 'SKILL.md', change: 'changed', bytes: 60 },
          { path: 'check.md', change: 'same', bytes: 30 },
          { path: 'old.md', change: 'removed', bytes: 5 },
        ],
        taint: { at: 1, sources: ['https://a.com/x', 'https://b.com/', 'https://a.com/y', 'https://c.com', 'notes'].map((detail) => ({ source: 'web_fetch', detail, at: 1 })) },
      }),
    );
    const sheet = await openReview();
    await sheet().findByText('Replaces your project skill');
    expect(sheet().getByText('2 files differ. Sessions use the new version from their next opening.')).toBeInTheDocument();
    expect(sheet().getByText('+1 −1 lines')).toBeInTheDocument();
    expect(sheet().getByText('Hidden in this project')).toBeInTheDocument();
    expect(sheet().getByText('It read a.com, b.com, c.com and 1 more before drafting. A web page can tell an agent what to write; read the SKILL.md before you install.')).toBeInTheDocument();
    expect(document.querySelector('[data-diff="del"]')).toHaveTextContent('# Old steps');
    expect(sheet().queryByText('Files')).toBeNull();
  });

  it('opens from the session panel’s card', async () => {
    mount(<ProposalCard skill={{ name: 'seo-audit', state: 'proposed', agentName: 'Claude' }} title="seo-audit" sessionId="s1" viewId="v1" projectId="p1" projectName="Acme Bikes" />);
    await userEvent.click(screen.getByRole('button', { name: 'Review…' }));
    await waitFor(() => expect(openPanels()).toHaveLength(1));
    await topPanel().findByText('New skill');
    expect(orvanta.callsOf('skill_proposal_review')[0]!.args).toEqual({ userId: 'u1', sessionId: 's1', viewId: 'v1', scope: 'project' });
  });
});

function previewReply(extra: Record<string, unknown> = {}) {
  return { scope: 'project', instructions: 11, skills: ['brief'], leftOut: [{ name: 'broken', why: 'SKILL.md is missing' }], off: ['tidy'], files: 4, bytes: 2048, empty: false, shared: null, ...extra };
}

describe('the export sheet', () => {
  async function openExport() {
    await openMain();
    await userEvent.click(topPanel().getByRole('button', { name: 'Export…' }));
    await waitFor(() => expect(openPanels()).toHaveLength(2));
    await settle();
    return topPanel;
  }

  it('previews both scopes, keeps the sheet on a cancelled save, and reports the written zip', async () => {
    orvanta.handlers.set('skills_export_preview', (args) =>
      args.scope === 'project' ? previewReply({ shared: { files: 3, bytes: 1024, leftOut: [{ path: 'a.fifo', kind: 'special', why: 'not a regular file' }], unfit: null } }) : previewReply({ scope: 'personal', empty: true, skills: [], off: [], instructions: null, leftOut: [] }),
    );
    orvanta.handlers.set('skills_export', () => null);
    const sheet = await openExport();
    await sheet().findByText('What it holds');
    expect(sheet().getByRole('radio', { name: /This project · Acme Bikes/ })).toHaveTextContent('Instructions, 1 skill, 1 off');
    expect(sheet().getByRole('radio', { name: /All your projects/ })).toHaveTextContent('Nothing yet');
    expect(sheet().getByText('1 skill off for this project: tidy')).toBeInTheDocument();
    expect(sheet().getByText('Left out · SKILL.md is missing')).toBeInTheDocument();
    expect(sheet().getByText('4 files · 2 KB')).toBeInTheDocument();
    await userEvent.click(sheet().getByRole('checkbox'));
    expect(sheet().getByText('7 files · 3 KB')).toBeInTheDocument();
    expect(sheet().getByText('shared/a.fifo')).toBeInTheDocument();

    await userEvent.click(sheet().getByRole('button', { name: 'Export…' }));
    await waitFor(() => expect(orvanta.callsOf('skills_export')).toHaveLength(1));
    expect(orvanta.callsOf('skills_export')[0]!.args).toEqual({ projectId: 'p1', scope: 'project', fileName: 'acme-bikes-agent-config.zip', includeShared: true });
    expect(openPanels()).toHaveLength(2);
    expect(sheet().queryByText('Couldn’t export')).toBeNull();

    orvanta.handlers.set('skills_export', () => ({ path: '/home/me/acme-bikes-agent-config.zip', bytes: 4096, skills: 1, sharedFiles: 3 }));
    await userEvent.click(sheet().getByRole('button', { name: 'Export…' }));
    await waitFor(() => expect(openPanels()).toHaveLength(1));
    const main = topPanel();
    await main.findByText('Exported acme-bikes-agent-config.zip · 4 KB');
    expect(main.getByText('/home/me/acme-bikes-agent-config.zip · with 3 shared files')).toBeInTheDocument();
    orvanta.handlers.set('plugin:opener|reveal_item_in_dir', () => null);
    await settle();
    await userEvent.click(main.getByRole('button', { name: 'Show in folder' }));
    await waitFor(() => expect(orvanta.callsOf('plugin:opener|reveal_item_in_dir')).toHaveLength(1));
    expect(orvanta.callsOf('plugin:opener|reveal_item_in_dir')[0]!.args).toEqual({ paths: ['/home/me/acme-bikes-agent-config.zip'] });
  });

  it('starts on all projects when only that scope has something, and shows failures', async () => {
    orvanta.handlers.set('skills_export_preview', (args) => (args.scope === 'project' ? previewReply({ empty: true, skills: [], off: [], instructions: null, leftOut: [] }) : previewReply({ scope: 'personal', off: [] })));
    orvanta.failing.set('skills_export', { code: 'empty', message: 'There’s nothing to export yet.' });
    const sheet = await openExport();
    await waitFor(() => expect(sheet().getByRole('radio', { name: /All your projects/ })).toHaveAttribute('aria-checked', 'true'));
    await userEvent.click(sheet().getByRole('button', { name: 'Export…' }));
    await sheet().findByText('Couldn’t export');
    expect(sheet().getByText('There’s nothing to export yet.')).toBeInTheDocument();
    expect(orvanta.callsOf('skills_export')[0]!.args).toMatchObject({ scope: 'personal', fileName: 'orvanta-agent-config.zip', includeShared: false });
    await userEvent.click(sheet().getByRole('radio', { name: /This project/ }));
    expect(sheet().getByText('This project has no instructions and no skills. Write instructions or make a skill first.')).toBeInTheDocument();
    expect(sheet().getByRole('button', { name: 'Export…' })).toBeDisabled();
  });

  it('names the file after the project when that gives a name', () => {
    expect(exportFileName('project', 'Acme Bikes!')).toBe('acme-bikes-agent-config.zip');
    expect(exportFileName('project', '★ ★')).toBe('orvanta-agent-config.zip');
    expect(exportFileName('personal', 'Acme Bikes')).toBe('orvanta-agent-config.zip');
  });
});

function importReviewReply(scope: string, extra: Record<string, unknown> = {}) {
  const personal = scope === 'personal';
  return {
    token: 't1',
    scope,
    fileName: 'config.zip',
    kind: 'project',
    exportedAt: Date.UTC(2024, 2, 5),
    entries: 6,
    bytes: 3000,
    items: [
      { kind: 'instructions', change: 'replaces', chars: 20, oldChars: 11, text: 'New rules.\nMore.\n' },
      { kind: 'skill', name: 'brief', description: 'Briefs.', argumentHint: null, change: 'new', differ: 2, files: [{ path: 'SKILL.md', change: 'added', bytes: 50 }, { path: 'a.md', change: 'added', bytes: 10 }], bytes: 60, skillMd: SKILL_MD, oldSkillMd: null },
      { kind: 'off', change: personal ? 'ignored' : 'adds', names: ['tidy'], adds: ['tidy'] },
      personal
        ? { kind: 'shared', change: 'ignored', files: 2, bytes: 100, adds: 0, replaces: [], same: 0 }
        : { kind: 'shared', change: 'replaces', files: 2, bytes: 100, adds: 1, replaces: ['x.md'], same: 0, list: [{ path: 'x.md', change: 'changed', bytes: 50 }, { path: 'y.md', change: 'added', bytes: 50 }] },
    ],
    ...extra,
  };
}

describe('the import', () => {
  async function pickFromMain() {
    await openMain();
    await userEvent.click(topPanel().getByRole('button', { name: 'Import…' }));
  }

  it('does nothing when the pick is cancelled, and says why a pick failed', async () => {
    orvanta.handlers.set('skills_import_pick', () => null);
    await pickFromMain();
    await waitFor(() => expect(orvanta.callsOf('skills_import_pick')).toHaveLength(1));
    await settle();
    expect(openPanels()).toHaveLength(1);
    orvanta.failing.set('skills_import_pick', { code: 'refused', message: 'The zip is over 100 MiB.' });
    await userEvent.click(topPanel().getByRole('button', { name: 'Import…' }));
    await topPanel().findByText('Can’t read this zip');
    expect(topPanel().getByText('The zip is over 100 MiB.')).toBeInTheDocument();
  });

  it('shows a refused zip and lets another be picked', async () => {
    orvanta.handlers.set('skills_import_pick', () => ({ fileName: 'bad.zip', refusals: [{ path: 'skills/x/run.sh', kind: 'link', why: 'is a link' }] }));
    await pickFromMain();
    await waitFor(() => expect(openPanels()).toHaveLength(2));
    await settle();
    await topPanel().findByText('Can’t import this zip');
    expect(topPanel().getByText('1 entry breaks the install rules. Nothing was copied.')).toBeInTheDocument();
    expect(topPanel().getByText('skills/x/run.sh')).toBeInTheDocument();
    orvanta.handlers.set('skills_import_pick', () => ({ fileName: 'config.zip', token: 't1' }));
    orvanta.handlers.set('skills_import_review', (args) => importReviewReply(String(args.scope)));
    await userEvent.click(topPanel().getByRole('button', { name: 'Pick a zip…' }));
    await topPanel().findByText('What’s in it');
    expect(orvanta.callsOf('skills_import_review')[0]!.args).toEqual({ token: 't1', projectId: 'p1', scope: 'project' });
  });

  it('compares for each scope, imports and reports what came in', async () => {
    orvanta.handlers.set('skills_import_pick', () => ({ fileName: 'config.zip', token: 't1' }));
    orvanta.handlers.set('skills_import_review', (args) => importReviewReply(String(args.scope)));
    orvanta.handlers.set('skills_import_apply', () => ({ skills: ['brief'], off: ['tidy'], instructions: true, shared: { added: 1, replaced: 1 } }));
    await pickFromMain();
    await waitFor(() => expect(openPanels()).toHaveLength(2));
    await settle();
    const sheet = topPanel;
    await sheet().findByText('4 to import · 0 skipped');
    expect(sheet().getByText('A project config with shared files · exported 5 Mar 2024')).toBeInTheDocument();
    expect(sheet().getByText('4 items · 6 files · 2.9 KB')).toBeInTheDocument();
    expect(sheet().getByText('Replaces yours · 11 → 20 characters')).toBeInTheDocument();
    expect(sheet().getByText('Turns off tidy for this project')).toBeInTheDocument();
    expect(sheet().getByText('1 files replace yours · 1 new')).toBeInTheDocument();
    expect(sheet().getByRole('button', { name: 'Review Shared files' })).toBeInTheDocument();

    await userEvent.click(sheet().getByRole('radio', { name: /All your projects/ }));
    await sheet().findByText('2 to import · 2 skipped');
    expect(sheet().getByText('Instructions for all projects')).toBeInTheDocument();
    expect(sheet().getByText('Only a project has an off list; importing into all projects leaves it out')).toBeInTheDocument();
    expect(sheet().queryByRole('button', { name: 'Review Shared files' })).toBeNull();
    await userEvent.click(sheet().getByRole('radio', { name: /This project/ }));
    await sheet().findByText('4 to import · 0 skipped');

    const loads = orvanta.callsOf('skills_config').length;
    await userEvent.click(sheet().getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(openPanels()).toHaveLength(1));
    expect(orvanta.callsOf('skills_import_apply')[0]!.args).toEqual({ token: 't1', projectId: 'p1', scope: 'project' });
    await topPanel().findByText('Imported config.zip');
    expect(
      topPanel().getByText('Into this project: 1 skill, the instructions, 1 off, 2 shared files (1 replaced yours). Open sessions see the shared files now; the rest reaches agents when a session next opens.'),
    ).toBeInTheDocument();
    await waitFor(() => expect(orvanta.callsOf('skills_config').length).toBeGreaterThan(loads));
  });

  it('asks for the zip again when the pick expired, and blocks a shared refusal', async () => {
    orvanta.handlers.set('skills_import_pick', () => ({ fileName: 'config.zip', token: 't1' }));
    orvanta.handlers.set('skills_import_review', () =>
      importReviewReply('project', { items: [{ kind: 'skill', name: 'brief', change: 'same', files: [], bytes: 1 }, { kind: 'shared', change: 'refused', files: 1, bytes: 1, why: 'shared/a is a link; nothing is written through a link' }] }),
    );
    await pickFromMain();
    await waitFor(() => expect(openPanels()).toHaveLength(2));
    await settle();
    await topPanel().findByText('Its shared files would be written through a link or over a folder, so nothing is imported.', { exact: false });
    expect(topPanel().getAllByText('shared/a is a link; nothing is written through a link', { exact: false }).length).toBeGreaterThan(0);
    expect(topPanel().getByRole('button', { name: 'Import' })).toBeDisabled();

    orvanta.failing.set('skills_import_review', { code: 'not_found', message: 'Pick the zip again.' });
    await userEvent.click(topPanel().getByRole('radio', { name: /All your projects/ }));
    await topPanel().findByText('Pick the zip again');
    expect(topPanel().getByRole('button', { name: 'Pick a zip…' })).toBeInTheDocument();
    expect(topPanel().getByRole('button', { name: 'Close' })).toBeInTheDocument();
    expect(topPanel().queryByRole('button', { name: 'Import' })).toBeNull();
  });
});

describe('the texts of the sheets', () => {
  it('names the distinct hosts a conversation read', () => {
    expect(webHosts(['https://a.com/x', 'https://a.com/y', 'not a url', '', 'http://b.org'])).toEqual(['a.com', 'not a url', 'b.org']);
  });

  it('counts what an import brings and words its notice', () => {
    const review = readImportReview({ items: [{ kind: 'skill', change: 'same' }, { kind: 'off', change: 'ignored' }, { kind: 'skill', change: 'new' }, { kind: 'shared', change: 'refused', why: 'x' }] });
    expect(importCounts(review.items)).toEqual({ toImport: 1, skipped: 2, sharedRefusal: 'x' });
    expect(importedBody({ skills: [], off: [], instructions: false, shared: null }, 'project')).toBeNull();
    expect(importedBody({ skills: ['a', 'b'], off: [], instructions: false, shared: null }, 'personal')).toBe('Into all your projects: 2 skills. Sessions see them when they next open.');
    expect(importedBody({ skills: [], off: [], instructions: false, shared: { added: 2, replaced: 0 } }, 'project')).toBe('Into this project: 2 shared files. Open sessions see the shared files now.');
    expect(importedBody({ skills: [], off: ['x'], instructions: true, shared: null }, 'project')).toBe('Into this project: the instructions, 1 off. Sessions see them when they next open.');
  });
});

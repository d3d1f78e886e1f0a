import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { freshPage } from '../../test/reset';
import { folderBadge, folderBlocks, folderHint, inspectSiteFolder, pickOf, pickSiteFolder, type SiteFolderPick } from './siteFolder';

const GIT = { exists: true, git: true, branch: 'main', head: 'abc' };
const PLAIN = { exists: true, git: false };
const GIT_UNAVAILABLE = {
  code: 'git_unavailable',
  message: 'The folder is a git repository, but git can’t run on this computer.',
  details: { cause: 'No such file' },
};

beforeEach(() => {
  freshPage();
});

describe('picking the site folder', () => {
  it('keeps the chosen folder with what the desktop found there', async () => {
    const inspect = vi.fn(async () => GIT);
    expect(await pickSiteFolder(async () => '/home/ada/site', inspect)).toMatchObject({ path: '/home/ada/site', info: GIT, error: '', busy: false });
    expect(inspect).toHaveBeenCalledWith('/home/ada/site');
  });

  it('changes nothing when no folder was chosen', async () => {
    const inspect = vi.fn();
    expect(await pickSiteFolder(async () => null, inspect)).toBeNull();
    expect(inspect).not.toHaveBeenCalled();
  });

  it('shows the dialog’s own sentence when it can’t be shown, keeps nothing, and doesn’t stop the set-up', async () => {
    const sentence = 'Choosing a file needs orvanta’s window; the file dialog isn’t available in browser mode.';
    const pick = await pickSiteFolder(async () => Promise.reject(sentence));
    expect(pick).toMatchObject({ path: null, info: null, error: sentence });
    expect(folderBlocks(pick!)).toBe(false);
  });

  it('keeps a git folder whose git can’t run, with its message', async () => {
    const pick = await inspectSiteFolder('/home/ada/site', async () => Promise.reject(GIT_UNAVAILABLE));
    expect(pick).toEqual({
      path: '/home/ada/site',
      info: { exists: true, git: false, gitError: GIT_UNAVAILABLE.message },
      error: GIT_UNAVAILABLE.message,
      busy: false,
    });
    expect(folderBlocks(pick)).toBe(false);
  });

  it.each([
    ['git_not_top', 'This folder is inside a larger git repository (/home/ada), so orvanta won’t write into it.'],
    ['invalid', 'Choose the folder with its full path.'],
  ])('drops a folder refused with %s and stops the set-up there', async (code, message) => {
    const pick = await inspectSiteFolder('/home/ada/site/docs', async () => Promise.reject({ code, message }));
    expect(pick).toEqual({ path: null, info: null, error: message, busy: false });
    expect(folderBlocks(pick)).toBe(true);
  });
});

describe('what the field says', () => {
  const pick = (patch: Partial<SiteFolderPick>): SiteFolderPick => ({ path: '/home/ada/site', info: PLAIN, error: '', busy: false, ...patch });

  it.each<[string, SiteFolderPick, string | null, string, boolean]>([
    ['no folder', pick({ path: null, info: null }), null, 'The folder on this computer that holds your site’s source. Without it, audits only report.', false],
    ['a git folder', pick({ info: GIT }), 'Git · main', 'A git folder, on main. Accepted changes go on a new branch; your current branch stays as it is.', false],
    ['a git folder without a branch', pick({ info: { ...GIT, branch: undefined } }), 'Git', 'A git folder. Accepted changes go on a new branch; your current branch stays as it is.', false],
    ['a plain folder', pick({}), 'Not a git folder', 'Not a git folder. Accepted changes are written into it; orvanta keeps the originals so you can undo each one.', false],
    ['a folder gone', pick({ info: { ...PLAIN, exists: false } }), null, 'This folder isn’t there anymore. Choose it again, or remove it to keep auditing as report only.', true],
    ['an error first', pick({ error: 'git can’t run' }), 'Not a git folder', 'git can’t run', true],
    ['a saved folder whose git couldn’t be read', pickOf('/home/ada/site', null, 'Git couldn’t read this folder’s repository (bad object).'), null, 'Git couldn’t read this folder’s repository (bad object).', true],
    ['no saved folder leaves the error out', pickOf(null, null, 'stale'), null, 'The folder on this computer that holds your site’s source. Without it, audits only report.', false],
  ])('%s', (_name, given, badge, hint, error) => {
    expect(folderBadge(given)?.text ?? null).toBe(badge);
    expect(folderHint(given)).toEqual({ text: hint, error });
  });
});

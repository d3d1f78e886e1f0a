import { describe, expect, it, vi } from 'vitest';

import { ApiError } from '../account/api';
import { latestProjectFromError, projectDraftUnchanged, projectErrorText, projectFieldIssues, type ProjectDraft } from './projectErrors';

const LATEST = {
  id: 'p',
  name: 'N',
  description: '',
  audience: '',
  voice: '',
  website: '',
  archived: false,
  version: 4,
  createdAt: 'c',
  updatedAt: 'u',
  extra: 1,
};

describe('project error texts', () => {
  it.each([
    [new ApiError(401, { message: 'x' }), 'Your session ended. Sign in again; your complete draft remains in memory.'],
    [new ApiError(404, null), 'This project was deleted or is no longer available. Nothing was overwritten.'],
    [new ApiError(409, { error: 'project_dependencies', message: '' }), 'Related records block this action. Nothing was deleted or cancelled.'],
    [new ApiError(409, { error: 'project_dependencies', message: 'Two posts use it.' }), 'Two posts use it.'],
    [new ApiError(409, { message: 'Changed meanwhile.' }), 'Changed meanwhile.'],
    [new ApiError(409, {}), 'The saved project changed. Review the latest version before retrying.'],
    [new ApiError(422, { details: { issues: [{ path: 'website.host', message: 7 }] } }), 'Check the highlighted fields and try again.'],
    [new ApiError(400, { issues: [{ path: 'owner' }] }), 'Check the request and try again. Nothing was changed.'],
    [new ApiError(500, null), 'The server could not complete this request. Your entries are retained; try again.'],
    [new TypeError('Failed to fetch'), 'Could not reach the server. Your entries are retained; try again.'],
  ])('%o → %s', (failure, text) => {
    expect(projectErrorText(failure)).toBe(text);
  });

  it('offline', () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    expect(projectErrorText(new TypeError('x'))).toBe('You are offline. Your entries remain in memory; reconnect and try again.');
  });

  it('reads field issues: paths as text or lists, later ones win, unknown fields skipped', () => {
    const failure = new ApiError(422, {
      issues: [
        { path: 'website.host', message: 7 },
        { path: ['name'], message: 'Too long.' },
        { path: ['name', 0], message: 'Required.' },
        { path: 'owner', message: 'x' },
        'junk',
      ],
    });
    expect(projectFieldIssues(failure)).toEqual({ website: 'Check this field.', name: 'Required.' });
    expect(projectFieldIssues(new Error('x'))).toEqual({});
  });

  it('takes the latest record of a conflict, exactly its ten fields', () => {
    expect(latestProjectFromError(new ApiError(409, { details: { latest: LATEST } }))).toEqual(
      Object.fromEntries(Object.entries(LATEST).filter(([k]) => k !== 'extra')),
    );
    expect(latestProjectFromError(new ApiError(409, { details: { latest: { ...LATEST, version: '4' } } }))).toBeUndefined();
    expect(latestProjectFromError(new ApiError(409, { latest: LATEST }))).toBeUndefined();
  });

  const draft = (patch: Partial<ProjectDraft>): ProjectDraft => ({
    key: 'k',
    name: '',
    description: '',
    audience: '',
    voice: '',
    website: '',
    version: 0,
    error: '',
    fields: {},
    unavailable: false,
    busy: false,
    ...patch,
  });

  it.each([
    [draft({}), undefined, true],
    [draft({ name: 'x' }), undefined, false],
    [draft({ busy: true }), undefined, false],
    [draft({ projectId: 'p', name: 'N' }), LATEST, true],
    [draft({ projectId: 'p', name: 'M' }), LATEST, false],
    [draft({ projectId: 'p', name: 'N' }), undefined, false],
    [draft({ projectId: 'p', name: 'N', error: 'e' }), LATEST, false],
  ])('projectDraftUnchanged %#', (d, saved, unchanged) => {
    expect(projectDraftUnchanged(d, saved)).toBe(unchanged);
  });
});

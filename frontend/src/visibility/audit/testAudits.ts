// Small audits and review states for the audit tests.
export const dayIso = (daysAgo: number) => new Date(Date.UTC(2026, 10, 30, 9) - daysAgo * 86_400_000).toISOString();
export const dayMs = (daysAgo: number) => Date.UTC(2026, 10, 30, 9) - daysAgo * 86_400_000;

export const check = (id: string, result: string, points: number, score = id.split('.')[0]) => ({ id, result, score, points, detail: `${id} detail` });

export const finding = (key: string, over: Record<string, unknown> = {}) => ({
  key,
  kind: 'check',
  checkId: key,
  impact: 'medium',
  title: `Finding ${key}`,
  change: `Change for ${key}`,
  detail: { url: 'https://acme.test/pricing', seen: 'Pricing | Acme' },
  ...over,
});

export const snapshot = (id: string, daysAgo: number, over: Record<string, unknown> = {}) => ({
  id,
  auditedAt: dayIso(daysAgo),
  checklistVersion: 3,
  siteUrl: 'https://acme.test',
  pageSet: 'home+10',
  seoScore: 70,
  aeoScore: 40,
  sessionId: `s-${id}`,
  checks: [],
  findings: [],
  ...over,
});

export const change = (id: string, checkIds: string[], state: string, over: Record<string, unknown> = {}) => ({
  id,
  checkIds,
  checkId: checkIds[0],
  state,
  title: `Change ${id}`,
  file: `${id}.html`,
  why: `Why ${id}`,
  what: `What ${id}`,
  ...over,
});

export const proposal = (snapshotId: string, state: string, changes: unknown[], over: Record<string, unknown> = {}) => ({
  snapshotId,
  sessionId: `s-${snapshotId}`,
  state,
  siteFolder: '/home/ann/site',
  git: true,
  branch: 'main',
  sameFolder: true,
  changes,
  ...over,
});

export const reviewState = (over: Record<string, unknown> = {}) => ({
  projectId: 'p1',
  config: { v: 1, projectId: 'p1', automationId: 'auto-1', siteFolder: '/home/ann/site' },
  folder: { exists: true, git: true, branch: 'main', head: 'abc' },
  folderError: null,
  pending: 0,
  proposals: [],
  declined: [],
  dismissed: [],
  ...over,
});

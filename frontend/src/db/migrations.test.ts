import { describe, expect, it, vi } from 'vitest';

import type { SqlExecutor, SqlValue } from './executor';
import { databaseOver, forgetMediaFile, mediaFilePath, rememberMediaFile } from './localDb';
import { MIGRATIONS, runMigrations, statementsOf } from './migrations';
import { mediaFileLocators } from './schema';

/** Stands in for orvanta's SQL plugin: records statements and fails the ones asked to. */
function scripted(recorded: string[] = [], fail: (query: string) => string | undefined = () => undefined) {
  const log: Array<{ query: string; params: readonly SqlValue[] }> = [];
  const executor: SqlExecutor = {
    async run(query, params = []) {
      log.push({ query, params });
      const error = fail(query);
      if (error !== undefined) throw new Error(error);
      return { rowsAffected: 1, lastInsertId: 0 };
    },
    async all(query, params = []) {
      log.push({ query, params });
      return query.startsWith('SELECT name FROM _migrations') ? recorded.map((name) => ({ name })) : [];
    },
    async close() {},
  };
  return { executor, log, queries: () => log.map((l) => l.query.split('\n')[0]!.trim()) };
}

describe('the migrations', () => {
  it('are applied in name order, each in a transaction with its record', async () => {
    expect(MIGRATIONS.map((m) => m.name)).toEqual(['0000_sleepy_bastion.sql', '20261003103748_amused_jubilee.sql']);
    const db = scripted();
    await runMigrations(db.executor);
    expect(db.queries()).toEqual([
      'CREATE TABLE IF NOT EXISTS _migrations (name TEXT PRIMARY KEY, applied_at INTEGER NOT NULL)',
      'SELECT name FROM _migrations',
      'BEGIN',
      'CREATE TABLE `app_settings` (',
      'CREATE TABLE `event_log` (',
      'CREATE INDEX `idx_event_log_hlc` ON `event_log` (`hlc`);',
      'INSERT INTO _migrations (name, applied_at) VALUES (?, ?)',
      'COMMIT',
      'BEGIN',
      'CREATE TABLE `media_file_locators` (',
      'CREATE INDEX `idx_media_file_locators_account_project` ON `media_file_locators` (`account_id`,`project_id`);',
      'INSERT INTO _migrations (name, applied_at) VALUES (?, ?)',
      'COMMIT',
    ]);
    expect(db.log.filter((l) => l.query.startsWith('INSERT')).map((l) => l.params[0])).toEqual(MIGRATIONS.map((m) => m.name));
  });

  it('a database with both recorded only reads the records', async () => {
    const db = scripted(MIGRATIONS.map((m) => m.name));
    await runMigrations(db.executor);
    expect(db.queries()).toHaveLength(2);
  });

  it('passes over tables and indexes that already exist and records the migration', async () => {
    const db = scripted(['0000_sleepy_bastion.sql'], (q) => (q.startsWith('CREATE') && !q.includes('IF NOT EXISTS') ? 'table media_file_locators already exists' : undefined));
    await runMigrations(db.executor);
    expect(db.queries().slice(-2)).toEqual(['INSERT INTO _migrations (name, applied_at) VALUES (?, ?)', 'COMMIT']);
  });

  it('any other failure rolls the migration back and fails the run', async () => {
    const db = scripted([], (q) => (q.startsWith('CREATE TABLE `event_log`') ? 'disk I/O error' : undefined));
    await expect(runMigrations(db.executor)).rejects.toThrow('disk I/O error');
    expect(db.queries().slice(-2)).toEqual(['CREATE TABLE `event_log` (', 'ROLLBACK']);
    expect(db.queries()).not.toContain('INSERT INTO _migrations (name, applied_at) VALUES (?, ?)');
  });

  it.each([
    ['a;\n--> statement-breakpoint\n  b  \n--> statement-breakpoint\n\n', ['a;', 'b']],
    ['only', ['only']],
  ])('splits %j into %o', (sql, statements) => {
    expect(statementsOf(sql)).toEqual(statements);
  });
});

describe('media file locators', () => {
  it('remembering a file again replaces its path', async () => {
    const db = scripted();
    const orm = databaseOver(db.executor);
    await orm
      .insert(mediaFileLocators)
      .values({ accountId: 'u', projectId: 'p', mediaId: 'm', path: '/b.mp4', updatedAt: new Date(5) })
      .onConflictDoUpdate({
        target: [mediaFileLocators.accountId, mediaFileLocators.projectId, mediaFileLocators.mediaId],
        set: { path: '/b.mp4', updatedAt: new Date(5) },
      });
    expect(db.log[0]?.query).toMatch(/on conflict \(.*"account_id".*"project_id".*"media_id"\) do update set "path" = \?, "updated_at" = \?$/);
    expect(db.log[0]?.params).toEqual(['u', 'p', 'm', '/b.mp4', 5, '/b.mp4', 5]);
  });

  it('do nothing without the desktop application, without opening the database', async () => {
    const invoke = vi.fn();
    vi.doMock('../lib/ipc', () => ({ isDesktop: () => false, invoke }));
    await rememberMediaFile('u', 'p', 'm', '/a.mp4');
    await forgetMediaFile('u', 'p', 'm');
    expect(await mediaFilePath('u', 'p', 'm')).toBeUndefined();
    expect(invoke).not.toHaveBeenCalled();
  });
});

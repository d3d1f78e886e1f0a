// orvanta.db: where this computer keeps the originals of media records. Only the desktop
// application has it; in a plain browser the operations do nothing.
import { and, eq } from 'drizzle-orm';
import { drizzle, type SqliteRemoteDatabase } from 'drizzle-orm/sqlite-proxy';

import { isDesktop } from '../lib/ipc';
import type { SqlExecutor, SqlValue } from './executor';
import { runMigrations } from './migrations';
import { mediaFileLocators, schema } from './schema';

export type LocalDatabase = SqliteRemoteDatabase<typeof schema>;

let opening: Promise<LocalDatabase> | null = null;

/** The database over an executor (exported for tests that bring their own). */
export function databaseOver(executor: SqlExecutor): LocalDatabase {
  return drizzle(
    async (query, params, method) => {
      if (method === 'run') {
        await executor.run(query, params as SqlValue[]);
        return { rows: [] };
      }
      const rows = await executor.all(query, params as SqlValue[]);
      const lists = rows.map((row) => Object.values(row));
      return { rows: method === 'get' ? (lists[0] ?? []) : lists } as { rows: unknown[] };
    },
    { schema },
  );
}

export function openLocalDatabase(): Promise<LocalDatabase> {
  opening ??= (async () => {
    const { createDesktopExecutor } = await import('./executor');
    const executor = await createDesktopExecutor();
    await runMigrations(executor);
    return databaseOver(executor);
  })().catch((e: unknown) => {
    opening = null;
    throw e;
  });
  return opening;
}

/** For tests: forget the shared opening. */
export function forgetLocalDatabase(): void {
  opening = null;
}

export async function rememberMediaFile(accountId: string, projectId: string, mediaId: string, path: string): Promise<void> {
  if (!isDesktop() || path === '') return;
  const db = await openLocalDatabase();
  const now = new Date();
  await db
    .insert(mediaFileLocators)
    .values({ accountId, projectId, mediaId, path, updatedAt: now })
    .onConflictDoUpdate({
      target: [mediaFileLocators.accountId, mediaFileLocators.projectId, mediaFileLocators.mediaId],
      set: { path, updatedAt: now },
    });
}

const keyOf = (accountId: string, projectId: string, mediaId: string) =>
  and(eq(mediaFileLocators.accountId, accountId), eq(mediaFileLocators.projectId, projectId), eq(mediaFileLocators.mediaId, mediaId));

export async function forgetMediaFile(accountId: string, projectId: string, mediaId: string): Promise<void> {
  if (!isDesktop()) return;
  const db = await openLocalDatabase();
  await db.delete(mediaFileLocators).where(keyOf(accountId, projectId, mediaId));
}

export async function mediaFilePath(accountId: string, projectId: string, mediaId: string): Promise<string | undefined> {
  if (!isDesktop()) return undefined;
  const db = await openLocalDatabase();
  const rows = await db.select({ path: mediaFileLocators.path }).from(mediaFileLocators).where(keyOf(accountId, projectId, mediaId)).limit(1);
  return rows[0]?.path;
}

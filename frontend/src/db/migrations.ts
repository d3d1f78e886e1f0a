// The page's migrations of orvanta.db, applied each time it opens the database. Each migration
// runs in a transaction with its record, so one that fails midway leaves nothing behind.
import type { SqlExecutor } from './executor';

const FILES = import.meta.glob<string>('./migrations/*.sql', { query: '?raw', import: 'default', eager: true });

export interface Migration {
  name: string;
  sql: string;
}

export const MIGRATIONS: readonly Migration[] = Object.entries(FILES)
  .map(([path, sql]) => ({ name: path.slice(path.lastIndexOf('/') + 1), sql }))
  .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));

const BREAKPOINT = '--> statement-breakpoint';

export function statementsOf(sql: string): string[] {
  return sql
    .split(BREAKPOINT)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

function alreadyApplied(e: unknown): boolean {
  const text = (e instanceof Error ? e.message : String(e)).toLowerCase();
  return text.includes('already exists') || text.includes('duplicate');
}

export async function runMigrations(executor: SqlExecutor, migrations: readonly Migration[] = MIGRATIONS): Promise<void> {
  await executor.run('CREATE TABLE IF NOT EXISTS _migrations (name TEXT PRIMARY KEY, applied_at INTEGER NOT NULL)');
  const rows = await executor.all('SELECT name FROM _migrations');
  const done = new Set(rows.map((row) => row.name));
  for (const migration of migrations) {
    if (done.has(migration.name)) continue;
    await executor.run('BEGIN');
    try {
      for (const statement of statementsOf(migration.sql)) {
        try {
          await executor.run(statement);
        } catch (e) {
          // A database made before migrations were recorded already has these.
          if (!alreadyApplied(e)) throw e;
        }
      }
      await executor.run('INSERT INTO _migrations (name, applied_at) VALUES (?, ?)', [migration.name, Date.now()]);
      await executor.run('COMMIT');
    } catch (e) {
      await executor.run('ROLLBACK').catch(() => undefined);
      throw e;
    }
  }
}

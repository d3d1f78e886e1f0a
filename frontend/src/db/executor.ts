// The page's own SQLite database, orvanta.db, reached through orvanta's SQL plugin.
import { invoke } from '../lib/ipc';

export type SqlValue = string | number | boolean | null;

export interface SqlExecutor {
  run(query: string, params?: readonly SqlValue[]): Promise<{ rowsAffected: number; lastInsertId: number }>;
  all(query: string, params?: readonly SqlValue[]): Promise<Array<Record<string, unknown>>>;
  close(): Promise<void>;
}

const DB = 'sqlite:orvanta.db';

export async function createDesktopExecutor(): Promise<SqlExecutor> {
  const db = await invoke<string>('plugin:sql|load', { db: DB });
  return {
    async run(query, params = []) {
      const [rowsAffected, lastInsertId] = await invoke<[number, number | null | undefined]>('plugin:sql|execute', {
        db,
        query,
        values: params,
      });
      return { rowsAffected, lastInsertId: lastInsertId ?? 0 };
    },
    all(query, params = []) {
      return invoke<Array<Record<string, unknown>>>('plugin:sql|select', { db, query, values: params });
    },
    async close() {
      await invoke('plugin:sql|close', { db: DB });
    },
  };
}

// The tables of orvanta.db as the object-relational layer sees them.
import { index, integer, primaryKey, sqliteTable, text } from 'drizzle-orm/sqlite-core';

export const appSettings = sqliteTable('app_settings', {
  key: text('key').primaryKey().notNull(),
  value: text('value').notNull(),
  hlc: text('hlc').notNull(),
  updatedAt: integer('updated_at', { mode: 'timestamp_ms' }).notNull(),
  deletedAt: integer('deleted_at', { mode: 'timestamp_ms' }),
});

export const eventLog = sqliteTable(
  'event_log',
  {
    id: text('id').primaryKey().notNull(),
    kind: text('kind').notNull(),
    payload: text('payload'),
    hlc: text('hlc').notNull(),
    ts: integer('ts', { mode: 'timestamp_ms' }).notNull(),
  },
  (table) => [index('idx_event_log_hlc').on(table.hlc)],
);

export const mediaFileLocators = sqliteTable(
  'media_file_locators',
  {
    accountId: text('account_id').notNull(),
    projectId: text('project_id').notNull(),
    mediaId: text('media_id').notNull(),
    path: text('path').notNull(),
    updatedAt: integer('updated_at', { mode: 'timestamp_ms' }).notNull(),
  },
  (table) => [
    primaryKey({ columns: [table.accountId, table.projectId, table.mediaId] }),
    index('idx_media_file_locators_account_project').on(table.accountId, table.projectId),
  ],
);

export const schema = { appSettings, eventLog, mediaFileLocators };

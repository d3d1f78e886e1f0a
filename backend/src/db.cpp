/*
 * Opens the service's SQLite file, brings its schema up to date and hands out connections to it.
 * Open applies the migrations a file still lacks, then callers go one of two ways: write() gives a
 * transaction on the single writer connection, one at a time, and lease() lends a pooled
 * connection for reading. Both prepare statements through the connection's cache, so a Stmt
 * borrows a compiled statement and gives it back reset. Errors in preparing or binding are held
 * inside the Stmt and come out of step() or run(), which lets calls be chained without a check
 * after each.
 */
#include "db.h"

#include "work_count.h"

namespace orvanta::backend {

namespace {

// Each entry moves the schema one version up; applied in order, each in its own transaction.
// Entries are never edited once released: a change is a new entry.
constexpr const char* kMigrations[] = {
    // 1: accounts, sessions and their tokens, projects.
    R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'user',
  password_hash TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  client TEXT NOT NULL,
  user_agent TEXT NOT NULL DEFAULT '',
  ip TEXT NOT NULL DEFAULT '',
  started_at INTEGER NOT NULL,
  last_active_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER
);
CREATE INDEX sessions_by_user ON sessions(user_id);
CREATE TABLE access_tokens (
  digest BLOB PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX access_tokens_by_session ON access_tokens(session_id);
CREATE TABLE refresh_tokens (
  digest BLOB PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  used_at INTEGER
) WITHOUT ROWID;
CREATE INDEX refresh_tokens_by_session ON refresh_tokens(session_id);
CREATE TABLE reset_tokens (
  digest BLOB PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER
) WITHOUT ROWID;
CREATE TABLE auth_codes (
  digest BLOB PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  code_challenge TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER
) WITHOUT ROWID;
CREATE TABLE cli_requests (
  id TEXT PRIMARY KEY,
  user_code TEXT NOT NULL,
  device_digest BLOB NOT NULL UNIQUE,
  client_name TEXT NOT NULL DEFAULT '',
  client_version TEXT NOT NULL DEFAULT '',
  user_agent TEXT NOT NULL DEFAULT '',
  hostname TEXT NOT NULL DEFAULT '',
  ip TEXT NOT NULL DEFAULT '',
  requested_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  status TEXT NOT NULL,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  session_id TEXT,
  decided_at INTEGER
);
CREATE INDEX cli_requests_by_code ON cli_requests(user_code, requested_at);
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  audience TEXT NOT NULL DEFAULT '',
  voice TEXT NOT NULL DEFAULT '',
  website TEXT NOT NULL DEFAULT '',
  archived INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX projects_by_name ON projects(user_id, archived, name_key, id);
CREATE INDEX projects_by_name_all ON projects(user_id, name_key, id);
)sql",
    // 2: a project's Visibility data: the AI-answers settings and the saved snapshots (site
    // audits and AI-answers checks), each kept whole and as its list entry.
    R"sql(
CREATE TABLE visibility_settings (
  project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  questions TEXT NOT NULL,
  competitors TEXT NOT NULL,
  names TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE visibility_snapshots (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  mutation_id TEXT,
  item TEXT NOT NULL,
  record TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX visibility_snapshots_by_kind ON visibility_snapshots(project_id, kind, id);
CREATE UNIQUE INDEX visibility_snapshots_by_mutation ON visibility_snapshots(project_id, mutation_id)
  WHERE mutation_id IS NOT NULL;
)sql",
    // 3: content items, their revisions, labels, checks, and the saves already answered. The
    // active_jobs and history_jobs columns are unused: publications are counted from their own
    // tables (publication_counts.cpp).
    R"sql(
CREATE TABLE content (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  content_type TEXT,
  content_type_source TEXT NOT NULL,
  current_revision_id TEXT NOT NULL,
  revision_number INTEGER NOT NULL,
  internal_title TEXT NOT NULL,
  title_key TEXT NOT NULL,
  thumb_media_id TEXT,
  session_id TEXT,
  archived INTEGER NOT NULL DEFAULT 0,
  archived_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  active_jobs INTEGER NOT NULL DEFAULT 0,
  history_jobs INTEGER NOT NULL DEFAULT 0,
  publication_requests INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX content_by_update ON content(project_id, updated_at, id);
CREATE TABLE content_revisions (
  id TEXT PRIMARY KEY,
  content_id TEXT NOT NULL REFERENCES content(id) ON DELETE CASCADE,
  number INTEGER NOT NULL,
  internal_title TEXT NOT NULL,
  content_type TEXT,
  content_type_source TEXT NOT NULL,
  variants TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE(content_id, number)
);
CREATE TABLE content_labels (
  content_id TEXT NOT NULL REFERENCES content(id) ON DELETE CASCADE,
  project_id TEXT NOT NULL,
  label TEXT NOT NULL,
  PRIMARY KEY(content_id, label)
) WITHOUT ROWID;
CREATE INDEX content_labels_by_project ON content_labels(project_id, label);
CREATE TABLE content_reviews (
  id TEXT PRIMARY KEY,
  content_id TEXT NOT NULL REFERENCES content(id) ON DELETE CASCADE,
  revision_id TEXT NOT NULL REFERENCES content_revisions(id) ON DELETE CASCADE,
  variant_key TEXT NOT NULL,
  dependency_token TEXT NOT NULL,
  reviewed_at INTEGER NOT NULL,
  UNIQUE(revision_id, variant_key)
);
CREATE INDEX content_reviews_by_content ON content_reviews(content_id);
CREATE TABLE content_mutations (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  mutation_id TEXT NOT NULL,
  request_digest TEXT NOT NULL,
  content_id TEXT NOT NULL REFERENCES content(id) ON DELETE CASCADE,
  status INTEGER NOT NULL,
  answer TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(user_id, mutation_id)
) WITHOUT ROWID;
CREATE INDEX content_mutations_by_content ON content_mutations(content_id);
)sql",
    // 4: media identities (an asset is one in the project's library), their stored copies and
    // the files waiting to be deleted. A deleted record (also through its project) queues its file.
    R"sql(
CREATE TABLE media (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  original_name TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  state TEXT NOT NULL,
  failure TEXT,
  version INTEGER NOT NULL,
  request_digest TEXT NOT NULL,
  in_library INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '',
  name_key TEXT NOT NULL DEFAULT '',
  asset_version INTEGER NOT NULL DEFAULT 0,
  archived INTEGER NOT NULL DEFAULT 0,
  session_id TEXT,
  copy_name TEXT,
  stored_at INTEGER,
  publication_holds INTEGER NOT NULL DEFAULT 0,
  publication_settled_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX media_library ON media(project_id, in_library, name_key, id);
CREATE INDEX media_by_project ON media(project_id, in_library, created_at, id);
CREATE INDEX media_copies ON media(copy_name) WHERE copy_name IS NOT NULL;
CREATE TABLE media_cleanup (
  file TEXT PRIMARY KEY,
  queued_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TRIGGER media_deleted AFTER DELETE ON media WHEN old.copy_name IS NOT NULL BEGIN
  INSERT OR IGNORE INTO media_cleanup(file, queued_at) VALUES(old.copy_name, CAST(strftime('%s','now') AS INTEGER) * 1000);
END;
)sql",
    // 5: social sign-ins (connections), the accounts and Pages they reach (destinations), the
    // attempts that connect them, and the grants handed to each computer. Tokens are kept only as
    // digests.
    R"sql(
CREATE TABLE social_connections (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  name TEXT NOT NULL,
  subject TEXT NOT NULL,
  state TEXT NOT NULL,
  failure TEXT,
  broker INTEGER NOT NULL DEFAULT 0,
  revocation TEXT NOT NULL DEFAULT 'none',
  removed_at INTEGER,
  version INTEGER NOT NULL,
  scopes TEXT NOT NULL,
  checked_at INTEGER,
  authorized_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX social_connections_by_user ON social_connections(user_id, id);
CREATE TABLE social_destinations (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  connection_id TEXT NOT NULL REFERENCES social_connections(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  permission TEXT NOT NULL,
  agent_publishing_at INTEGER,
  version INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE(user_id, provider, remote_id)
);
CREATE INDEX social_destinations_by_connection ON social_destinations(connection_id);
CREATE TABLE social_grants (
  id TEXT PRIMARY KEY,
  connection_id TEXT NOT NULL REFERENCES social_connections(id) ON DELETE CASCADE,
  access_digest BLOB NOT NULL UNIQUE,
  refresh_digest BLOB NOT NULL UNIQUE,
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX social_grants_by_connection ON social_grants(connection_id);
CREATE TABLE social_page_tokens (
  grant_id TEXT NOT NULL REFERENCES social_grants(id) ON DELETE CASCADE,
  destination_id TEXT NOT NULL REFERENCES social_destinations(id) ON DELETE CASCADE,
  digest BLOB NOT NULL UNIQUE,
  PRIMARY KEY(grant_id, destination_id)
) WITHOUT ROWID;
CREATE INDEX social_page_tokens_by_destination ON social_page_tokens(destination_id);
CREATE TABLE social_attempts (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  phase TEXT NOT NULL,
  version INTEGER NOT NULL,
  state_digest BLOB NOT NULL,
  form_digest BLOB,
  name TEXT,
  subject TEXT,
  failure TEXT,
  reconnect_connection_id TEXT,
  max_selection INTEGER NOT NULL,
  result_connection_id TEXT,
  handed_off_at INTEGER,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX social_attempts_by_user ON social_attempts(user_id, created_at);
CREATE TABLE social_candidates (
  attempt_id TEXT NOT NULL REFERENCES social_attempts(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  remote_id TEXT NOT NULL,
  name TEXT NOT NULL,
  permission TEXT NOT NULL,
  PRIMARY KEY(attempt_id, position)
) WITHOUT ROWID;
CREATE TABLE social_project_links (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  destination_id TEXT NOT NULL REFERENCES social_destinations(id) ON DELETE CASCADE,
  active INTEGER NOT NULL,
  version INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(project_id, destination_id)
) WITHOUT ROWID;
CREATE INDEX social_project_links_by_destination ON social_project_links(destination_id, project_id);
CREATE TABLE social_consent_presets (
  id TEXT PRIMARY KEY,
  destination_id TEXT NOT NULL REFERENCES social_destinations(id) ON DELETE CASCADE,
  provider TEXT NOT NULL,
  settings TEXT NOT NULL,
  text_version TEXT NOT NULL,
  via TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  revoked_at INTEGER
);
CREATE INDEX social_consent_presets_by_destination ON social_consent_presets(destination_id, created_at);
)sql",
    // 6: publications and their targets, one platform each.
    R"sql(
CREATE TABLE publications (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  content_id TEXT NOT NULL,
  revision_id TEXT NOT NULL,
  variant_key TEXT NOT NULL,
  provider TEXT NOT NULL,
  title TEXT NOT NULL,
  mode TEXT NOT NULL,
  time_zone TEXT NOT NULL,
  wall_time TEXT,
  occurrence TEXT,
  due_at INTEGER,
  consent_version TEXT NOT NULL,
  request_id TEXT,
  version INTEGER NOT NULL,
  mutation_id TEXT NOT NULL,
  request_digest TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(user_id, mutation_id)
);
CREATE INDEX publications_by_project ON publications(project_id, created_at DESC, id);
CREATE TABLE publication_targets (
  id TEXT PRIMARY KEY,
  publication_id TEXT NOT NULL REFERENCES publications(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  destination_id TEXT NOT NULL,
  destination_name TEXT NOT NULL,
  connection_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  state TEXT NOT NULL,
  reason TEXT,
  settings TEXT NOT NULL,
  due_at INTEGER,
  consent_at INTEGER NOT NULL,
  version INTEGER NOT NULL,
  settled_at INTEGER
);
CREATE INDEX publication_targets_by_publication ON publication_targets(publication_id, position);
)sql",
    // 7: the publisher's side of targets (the platform's ids and wording, the next status check,
    // who resolved it), one attempt per send, and the publishing copies a publication holds.
    R"sql(
ALTER TABLE publication_targets ADD COLUMN publish_id TEXT;
ALTER TABLE publication_targets ADD COLUMN public_post_ids TEXT NOT NULL DEFAULT '[]';
ALTER TABLE publication_targets ADD COLUMN detail TEXT;
ALTER TABLE publication_targets ADD COLUMN next_at INTEGER;
ALTER TABLE publication_targets ADD COLUMN resolved_by TEXT;
ALTER TABLE publications ADD COLUMN media_ids TEXT NOT NULL DEFAULT '[]';
ALTER TABLE publications ADD COLUMN media_held INTEGER NOT NULL DEFAULT 0;
CREATE INDEX publication_targets_by_state ON publication_targets(state);
CREATE TABLE publication_attempts (
  target_id TEXT NOT NULL REFERENCES publication_targets(id) ON DELETE CASCADE,
  n INTEGER NOT NULL,
  started_at INTEGER NOT NULL,
  result TEXT NOT NULL,
  provider_code TEXT,
  publish_id TEXT,
  PRIMARY KEY(target_id, n)
) WITHOUT ROWID;
CREATE INDEX publication_attempts_by_result ON publication_attempts(result) WHERE result = 'sending';
)sql",
    // 8: agents' publication requests: a saved revision an agent asks the person to publish, open
    // for review until decided, closed by archive, or expired after 7 days. Targets remember
    // when an agent sent them on its own.
    R"sql(
CREATE TABLE publication_requests (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  content_id TEXT NOT NULL,
  revision_id TEXT NOT NULL,
  revision_number INTEGER NOT NULL,
  variant_key TEXT NOT NULL,
  provider TEXT NOT NULL,
  destinations TEXT NOT NULL,
  mode TEXT NOT NULL,
  wall_time TEXT,
  time_zone TEXT,
  occurrence TEXT,
  note TEXT,
  client TEXT NOT NULL,
  host TEXT,
  state TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  decided_at INTEGER,
  decline_reason TEXT,
  job_id TEXT,
  version INTEGER NOT NULL,
  mutation_id TEXT NOT NULL,
  request_digest TEXT NOT NULL,
  UNIQUE(user_id, mutation_id)
);
CREATE INDEX publication_requests_by_user ON publication_requests(user_id, state, created_at DESC, id);
CREATE INDEX publication_requests_by_content ON publication_requests(content_id);
ALTER TABLE publication_targets ADD COLUMN consent_by TEXT NOT NULL DEFAULT 'user';
)sql",
    // 9: post stats: the counts a platform last reported for a published target, and why they may
    // be missing.
    R"sql(
CREATE TABLE publication_stats (
  target_id TEXT PRIMARY KEY REFERENCES publication_targets(id) ON DELETE CASCADE,
  counts TEXT NOT NULL,
  fetches INTEGER NOT NULL,
  updated_at INTEGER,
  issue_code TEXT,
  issue_at INTEGER,
  retry_at INTEGER
) WITHOUT ROWID;
)sql",
};

// Must run before another call on the same connection, because sqlite3_errmsg describes just the
// latest one. A null handle is what sqlite3_open_v2 leaves when it cannot allocate a connection,
// hence the fixed text for that case. SQLite's wording stays apart from the general message, in
// the last argument.
AppError db_error(sqlite3* db, const char* what) {
  return app_error_new("database", "The service's database could not complete the request.",
                       std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

// The compiled statement belongs to the connection's cache, so it is reset here and not finalized.
// The reset ends any read still in progress, which would otherwise hold its snapshot open, and
// lets the next user bind again, since SQLite refuses to bind a statement that is midway through
// its rows. Clearing the bindings makes a parameter the next user forgets read as NULL instead of
// as this user's value.
Stmt::~Stmt() {
  if (stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
}

// Keeps the first failure of a chain of binds; later ones do not replace it. The message is taken
// right away, as the next bind on the connection would overwrite it.
void Stmt::fail_bind(int rc) {
  if (rc != SQLITE_OK && !failure) failure = db_error(sqlite3_db_handle(stmt), "bind");
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be gone by the time
// step() runs. Indexes start at 1. A view whose data pointer is null binds as SQL NULL, while an
// empty string with a real pointer binds as ''. When the prepare failed there is no statement, and
// the bind does nothing, leaving that first error in place.
Stmt& Stmt::bind(int index, std::string_view text) {
  if (stmt) fail_bind(sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  if (stmt) fail_bind(sqlite3_bind_int64(stmt, index, value));
  return *this;
}

// SQLite does not treat a blob and a text of the same bytes as equal, so a BLOB column, such as
// the token digests, has to be both written and looked up through this method and not through
// bind().
Stmt& Stmt::bind_blob(int index, std::string_view bytes) {
  if (stmt) fail_bind(sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
  return *this;
}

Stmt& Stmt::bind_null(int index) {
  if (stmt) fail_bind(sqlite3_bind_null(stmt, index));
  return *this;
}

// True means a row is ready for text(), integer() and is_null(); false means the statement has
// ended. Stop at false: SQLite starts a finished statement over when it is stepped again, which
// would repeat an INSERT.
Result<bool> Stmt::step() {
  // Comes before sqlite3_step so that a statement that never compiled, or has a parameter missing
  // through a failed bind, is not executed. The failure is kept, so calling again gives the same
  // answer.
  if (failure) return fail(*failure);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db_error(sqlite3_db_handle(stmt), "step"));
}

// For statements whose rows do not matter: it steps to the end and discards them.
Result<int> Stmt::run() {
  while (TRY(step())) {}
  // Counts rows changed directly by the latest INSERT, UPDATE or DELETE on the connection. Rows
  // removed by a cascade or touched by a trigger are left out: deleting one project that has ten
  // content items answers 1. After a statement of another kind the number is still that of an
  // earlier change, so it means nothing there.
  return sqlite3_changes(sqlite3_db_handle(stmt));
}

// Copies the value, because SQLite's buffer lasts just until the next step, reset or conversion of
// the column. The text is asked for before its length, since the conversion to text can change the
// byte count. Using that count keeps zero bytes inside the value, so raw digests survive. NULL and
// '' both come back empty; is_null() tells them apart.
std::string Stmt::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))) : std::string();
}

// NULL reads as 0, so a nullable time needs is_null() first.
std::int64_t Stmt::integer(int col) const { return sqlite3_column_int64(stmt, col); }

// Ask this before text() or integer() on the same column: SQLite leaves the reported type
// undefined once a read has converted the value.
bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt, col) == SQLITE_NULL; }

// Statements go first: sqlite3_close_v2 with any of them left would keep the connection half alive
// instead of releasing it. Closing a null handle does nothing, which connect() relies on when the
// open ran out of memory. A Stmt must not outlive its connection, as its destructor still resets
// the statement finalized here.
Connection::~Connection() {
  for (auto& [sql, s] : cache) sqlite3_finalize(s);
  sqlite3_close_v2(db);
}

// Compiles a text once per connection and reuses it afterwards. Two live Stmts for the same SQL on
// one connection would share one compiled statement, so binding the second in the middle of the
// first one's rows fails, and ending either resets both. Let the first go before preparing the
// same text again.
Stmt Connection::prepare(const char* sql) {
  auto it = cache.find(sql);
  if (it != cache.end()) return Stmt(it->second);
  sqlite3_stmt* s = nullptr;
  // The flag tells SQLite that the statement will be kept a long time. Just the first statement of
  // the text is compiled; several at once belong in exec(). A text that fails is not cached, so
  // the next attempt compiles it anew, and the error travels in the returned Stmt until step().
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
    return Stmt(db_error(db, "prepare"));
  cache.emplace(sql, s);
  return Stmt(s);
}

// Runs every statement in the text in order and stops at the first that fails. The ones before it
// keep their effect unless a surrounding transaction is rolled back.
Status Connection::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // SQLite allocated this message, so it is copied before being freed. It can be null when
    // memory ran out.
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    return fail("database", "The service's database could not complete the request.", "exec: " + msg);
  }
  return {};
}

Result<Database::Write> Database::write() {
  work_note(&WorkCount::db_writes);
  // The mutex comes before BEGIN because all writers in the process share one connection, which
  // can hold one transaction at a time. It is not recursive: a thread must let its Write go before
  // asking for another.
  Write w(std::unique_lock<std::mutex>(writers), writer.get());
  // IMMEDIATE takes SQLite's write lock at the start. A plain BEGIN would take it at the first
  // change, and could then fail as busy after the caller had already read and decided on
  // something.
  TRY(w->exec("BEGIN IMMEDIATE"));
  return w;
}

// Leaving the scope without commit(), as an early return through TRY does, undoes everything since
// BEGIN.
Database::Write::~Write() {
  // A failed rollback means SQLite already rolled the transaction back itself.
  if (!done) (void)conn->exec("ROLLBACK");
}

// The flag is set after COMMIT succeeds. If COMMIT fails, the transaction may still be open, and
// the destructor then rolls it back so that the shared writer is free for the next caller.
Status Database::Write::commit() {
  TRY(conn->exec("COMMIT"));
  done = true;
  return {};
}

// Serves both the writer and the leases. NOMUTEX turns off SQLite's own locking of the connection,
// so one thread at a time may use it; the writers mutex ensures that for the writer, and leaving
// the idle list ensures it for a lease.
Result<std::unique_ptr<Connection>> Database::connect() {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before the result is checked, because SQLite usually hands back a handle even when
  // opening fails, and that handle must be closed too. The message is read from it before the
  // wrapper goes.
  std::unique_ptr<Connection> conn(new Connection(db));
  if (rc != SQLITE_OK) return fail(db_error(db, "open"));
  sqlite3_busy_timeout(db, 10000);
  TRY(conn->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"));
  return conn;
}

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file) {
  std::unique_ptr<Database> d(new Database());
  // Set first, since connect() takes the path from here.
  d->file = file;
  d->writer = TRY(d->connect());
  TRY(d->writer->exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL)"));
  constexpr int latest = static_cast<int>(std::size(kMigrations));
  // One migration per round, each in its own transaction, so a failure keeps the entries already
  // committed. The version is read again under the write lock: of two processes starting together,
  // the second waits, then sees what the first applied and does not apply it twice.
  for (;;) {
    auto w = TRY(d->write());
    int current = 0;
    {
      // MAX over an empty table gives one row holding NULL, which COALESCE turns into 0 for a new
      // file. The block ends the statement before the migration changes the schema.
      auto s = w->prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
      if (TRY(s.step())) current = static_cast<int>(s.integer(0));
    }
    // Refused before anything is changed; the open transaction is rolled back on return.
    if (current > latest)
      return fail("database_too_new",
                  "The data file was written by a newer orvanta-backend (schema " + std::to_string(current) + ").");
    d->version = current;
    // Nothing was written in this last round, so its rollback loses nothing.
    if (current == latest) break;
    TRY(w->exec(kMigrations[current]));
    // In the same transaction as the schema change, so neither is kept without the other. strftime
    // gives seconds as text, and the multiplication makes them integer milliseconds.
    TRY(w->prepare("INSERT INTO schema_migrations(version, applied_at) VALUES(?, strftime('%s','now') * 1000)")
            .bind(1, current + 1)
            .run());
    TRY(w.commit());
  }
  return d;
}

Database::~Database() = default;

// Gives the connection back for reuse. Its Stmts must have ended by now, because another thread
// may take it at once, and the Database must still exist. A lease without a connection has nothing
// to return.
Database::Lease::~Lease() {
  if (!conn || !owner) return;
  std::lock_guard lock(owner->mu);
  // Keep a handful for reuse; the rest close.
  if (owner->idle.size() < 128) owner->idle.push_back(std::move(conn));
}

// Lends a connection to one holder at a time. It is opened like the writer but is not covered by
// the writers mutex, so changes belong in write().
Result<Database::Lease> Database::lease() {
  work_note(&WorkCount::db_reads);
  {
    std::lock_guard lock(mu);
    if (!idle.empty()) {
      // Takes the one returned last, whose statement cache and pages are the likeliest to be still
      // in memory.
      auto c = std::move(idle.back());
      idle.pop_back();
      return Lease(*this, std::move(c));
    }
  }
  // Opened outside the lock, so a slow open does not hold up other threads taking or returning
  // connections.
  return Lease(*this, TRY(connect()));
}

}  // namespace orvanta::backend

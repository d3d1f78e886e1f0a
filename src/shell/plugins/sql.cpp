/*
 * Runs the page's SQL on SQLite files in the data folder. `load` opens a connection and keeps it
 * under the exact name the page gave; `execute` and `select` find it by that name, so they are
 * refused until a `load` has succeeded. The plugin's own mutex covers just the name map, while
 * each connection has a second mutex held for a whole query. A running query holds a shared
 * pointer to its connection, so `close` can drop the map entry without waiting for it. Failures
 * travel as sentences in `std::expected` and end as a rejected reply.
 */
#include "shell/plugins/sql.h"

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "shell/app.h"
#include "shell/plugins/store.h"

namespace orvanta::shell {

// One connection per database name. Its statements run one at a time under `mu`, held across
// each call's statements so that a call's changes count and insert id are its own.
struct SqlPlugin::Database {
  // The page's full name, scheme included, kept for error messages.
  std::string name;
  sqlite3* handle = nullptr;
  std::mutex mu;
  ~Database() {
    // This also covers an open that failed in `load`: SQLite usually hands back a handle even
    // then, and it has to be closed to free it.
    if (handle) sqlite3_close_v2(handle);
  }
};

namespace {

constexpr std::string_view kScheme = "sqlite:";

Reply not_found(const PluginCall& call) { return Reply::reject_text("Command " + call.name + " not found"); }

// Owns one prepared statement for one pass of the loop in `run_query`, so that each early return
// there still finalizes it.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() {
    if (stmt) sqlite3_finalize(stmt);
  }
};

// SQLite describes the latest call on the connection, so this must be called right after the
// failure, before the statement is finalized or anything else uses the handle.
std::string db_error(const std::string& name, sqlite3* db) {
  return "The database " + name + " couldn’t run the statement: " + sqlite3_errmsg(db) + " (code " +
         std::to_string(sqlite3_extended_errcode(db)) + ").";
}

// Picks the SQLite type from the JSON type. `index` counts from 1, as SQLite numbers parameters.
std::expected<void, std::string> bind_value(const std::string& name, sqlite3_stmt* stmt, int index, const Json& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case Json::value_t::null:
      rc = sqlite3_bind_null(stmt, index);
      break;
    case Json::value_t::boolean:
      // SQLite has no boolean storage class: true is stored as 1 and reads back as a number.
      rc = sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
      break;
    case Json::value_t::number_integer:
      rc = sqlite3_bind_int64(stmt, index, v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      auto n = v.get<std::uint64_t>();
      // SQLite integers are signed 64-bit. 9223372036854775807 still fits; 9223372036854775808
      // would turn negative in the cast, so it is refused.
      if (n > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected("The value " + std::to_string(n) + " for parameter " + std::to_string(index) +
                               " is too large for the database " + name + ".");
      rc = sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(n));
      break;
    }
    case Json::value_t::number_float:
      rc = sqlite3_bind_double(stmt, index, v.get<double>());
      break;
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      // The length is passed explicitly, so a string with a NUL inside is bound whole.
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default: {
      // Lists and objects go in as their JSON text, which SQLite's JSON functions read.
      auto text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
      // `text` is gone at the end of this block, before the statement is stepped, so SQLite has to
      // take its own copy (SQLITE_TRANSIENT).
      rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
  }
  if (rc != SQLITE_OK)
    return std::unexpected("The value for parameter " + std::to_string(index) + " couldn’t be bound in the database " +
                           name + ": " + sqlite3_errstr(rc) + ".");
  return {};
}

// Goes by the type of the value stored in the current row, not the column's declared type, so one
// column can give different JSON types from row to row. Valid only after a step that returned
// SQLITE_ROW; `i` counts from 0, unlike the index in `bind_value`.
OrderedJson column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return OrderedJson(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return OrderedJson(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The byte count is asked for after the text, so it is the length of the UTF-8 form; with
      // it, NULs inside the text survive.
      return OrderedJson(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      auto p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      // A blob becomes a list of numbers: the bytes 01 FF give [1,255], an empty blob gives [].
      // Sent back as a parameter, such a list is bound as JSON text, not as a blob.
      OrderedJson bytes = OrderedJson::array();
      for (std::size_t k = 0; k < n; ++k) bytes.push_back(p[k]);
      return bytes;
    }
    default:
      return OrderedJson(nullptr);
  }
}

// Totals over all statements of a query: an UPDATE of 3 rows followed by a DELETE of 2 gives 5.
// `rows` stays empty unless the caller asked to keep rows.
struct RunResult {
  std::int64_t rows_affected = 0;
  OrderedJson rows = OrderedJson::array();
};

// Runs every statement of the query in order. Parameters go to a query of one statement only:
// spreading them over several would make it unclear which value lands where.
std::expected<RunResult, std::string> run_query(SqlPlugin::Database& db, const std::string& query,
                                                const std::vector<Json>& values, bool keep_rows) {
  RunResult out;
  // SQLite reads SQL only up to the first NUL, so the rest would be dropped unnoticed. Refusing
  // here means nothing has run yet.
  if (query.find('\0') != std::string::npos)
    return std::unexpected("The query for the database " + db.name + " contains a NUL character.");
  const char* at = query.c_str();
  const char* end = at + query.size();
  bool first = true;
  while (at < end) {
    Statement s;
    const char* tail = nullptr;
    // Compiles one statement and points `tail` behind it. Each is compiled after the ones before
    // it have run, so "CREATE TABLE t(a); INSERT INTO t VALUES(1)" works. When a later statement
    // fails, the earlier ones keep their effect unless the query opened a transaction itself.
    int rc = sqlite3_prepare_v2(db.handle, at, static_cast<int>(end - at), &s.stmt, &tail);
    if (rc != SQLITE_OK) return std::unexpected(db_error(db.name, db.handle));
    if (!tail || tail == at) break;  // nothing consumed: never loop on it
    at = tail;
    if (!s.stmt) continue;  // only white space or a comment was left
    // Done before the first statement is stepped, so a refused query has changed nothing. "SELECT
    // ?; -- note" passes, as the rest compiles to no statement; "SELECT ?; SELECT 1" is refused.
    if (first && !values.empty()) {
      // Look ahead: preparing the rest may fail when it depends on this statement, which also
      // means there is more than one statement.
      sqlite3_stmt* next = nullptr;
      const char* ignored = nullptr;
      int next_rc = sqlite3_prepare_v2(db.handle, at, static_cast<int>(end - at), &next, &ignored);
      bool more = next_rc != SQLITE_OK || next != nullptr;
      if (next) sqlite3_finalize(next);
      if (more)
        return std::unexpected("The query for the database " + db.name +
                               " holds more than one statement; parameters can be bound only to a single statement.");
    }
    first = false;
    // This is the highest parameter number, not the count of question marks: a statement using ?1
    // twice takes one value. Without values, each statement of the query must take none.
    int wanted = sqlite3_bind_parameter_count(s.stmt);
    if (static_cast<std::size_t>(wanted) != values.size())
      return std::unexpected("The statement for the database " + db.name + " takes " + std::to_string(wanted) +
                             " parameter" + (wanted == 1 ? "" : "s") + " but " + std::to_string(values.size()) +
                             (values.size() == 1 ? " value was" : " values were") + " given.");
    for (int i = 0; i < wanted; ++i)
      if (auto b = bind_value(db.name, s.stmt, i + 1, values[static_cast<std::size_t>(i)]); !b)
        return std::unexpected(b.error());
    // A running total for the connection, compared after the statement to see whether it changed
    // anything. It includes changes made by triggers, while the count added to `rows_affected` has
    // only the direct ones.
    auto before = sqlite3_total_changes64(db.handle);
    int columns = sqlite3_column_count(s.stmt);
    for (;;) {
      rc = sqlite3_step(s.stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return std::unexpected(db_error(db.name, db.handle));
      // Rows nobody wants are still stepped through, because the statement has to reach
      // SQLITE_DONE to finish its work.
      if (!keep_rows) continue;
      OrderedJson row = OrderedJson::object();
      for (int i = 0; i < columns; ++i) {
        const char* col = sqlite3_column_name(s.stmt, i);
        // Rows are keyed by column name, so of two columns with the same name only the later value
        // remains; giving one an alias in the query keeps both.
        row[col ? col : ""] = column_value(s.stmt, i);
      }
      out.rows.push_back(std::move(row));
    }
    // sqlite3_changes keeps the count of the last data change, so a statement that changed
    // nothing (a CREATE, a SELECT) must not report it again.
    if (sqlite3_total_changes64(db.handle) != before) out.rows_affected += sqlite3_changes64(db.handle);
  }
  return out;
}

}  // namespace

SqlPlugin::SqlPlugin() = default;
SqlPlugin::~SqlPlugin() = default;

// Loading a name again answers at once without touching the file. The key is the name as written:
// "sqlite:a.db" and "sqlite:./a.db" get separate connections to one file.
Reply SqlPlugin::load(const PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto name = args.text("db");
  if (!name) return Reply::reject_text(name.error());
  {
    std::lock_guard lock(mu);
    if (databases.contains(*name)) return Reply::value(Json(*name));
  }
  if (!name->starts_with(kScheme))
    return Reply::reject_text("The database " + *name + " isn’t supported: only \"sqlite:\" databases can be loaded.");
  if (!call.app) return Reply::reject_text("The database isn’t ready: the application isn’t running.");
  // "sqlite:notes/a.db" becomes "notes/a.db" under the data folder.
  auto file = data_file_path(call.app->data_dir(), std::string_view(*name).substr(kScheme.size()));
  if (!file) return Reply::reject_text(file.error().message);
  std::error_code ec;
  // SQLite creates a missing file but not its folder.
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec)
    return Reply::reject_text("The folder for the database " + *name + " couldn’t be created: " + ec.message() + ".");

  auto db = std::make_shared<Database>();
  db->name = *name;
  int rc = sqlite3_open_v2(file->c_str(), &db->handle,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The handle is null when SQLite couldn't allocate one; then only the result code can explain
    // the failure.
    std::string why = db->handle ? sqlite3_errmsg(db->handle) : sqlite3_errstr(rc);
    return Reply::reject_text("The database " + *name + " couldn’t be opened: " + why + ".");
  }
  // When another connection holds the lock, a statement retries for up to 5000 ms before failing
  // as busy.
  sqlite3_busy_timeout(db->handle, 5000);
  // Both settings belong to the connection, not the file, so they are made on each open and before
  // other calls can find the database.
  for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA recursive_triggers = ON"}) {
    if (sqlite3_exec(db->handle, pragma, nullptr, nullptr, nullptr) != SQLITE_OK)
      return Reply::reject_text("The database " + *name + " couldn’t be set up: " + sqlite3_errmsg(db->handle) + ".");
  }
  // WAL lets readers go on while a write is under way; where the file system can't do it the
  // database keeps its rollback journal, which is still correct.
  sqlite3_exec(db->handle, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);

  std::lock_guard lock(mu);
  databases.emplace(*name, std::move(db));  // a concurrent load that came first is kept
  return Reply::value(Json(*name));
}

Reply SqlPlugin::close(const PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto name = args.text_or_null("db");
  if (!name) return Reply::reject_text(name.error());
  // A connection still running a statement on another thread closes when that call ends.
  std::lock_guard lock(mu);
  // A null name closes all databases; the answer tells whether there were any.
  if (!*name) {
    bool any = !databases.empty();
    databases.clear();
    return Reply::value(Json(any));
  }
  return Reply::value(Json(databases.erase(**name) > 0));
}

// `rows` picks the form of the answer, not what the SQL may do: a "select" can also change data.
Reply SqlPlugin::run(const PluginCall& call, bool rows) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto name = args.text("db");
  if (!name) return Reply::reject_text(name.error());
  auto query = args.text("query");
  if (!query) return Reply::reject_text(query.error());
  std::vector<Json> values;
  if (call.args.is_object()) {
    auto it = call.args.find("values");
    if (it != call.args.end() && !it->is_null()) {
      if (!it->is_array()) return Reply::reject_text(args.invalid("values", invalid_type(*it, "a sequence")).message);
      values.assign(it->begin(), it->end());
    }
  }
  // Copied out so that the map's lock is released before the query starts: a slow query holds up
  // neither `load` nor `close`. Declared before the lock on `db->mu`, it outlives that lock, so
  // the mutex is never destroyed while held.
  std::shared_ptr<Database> db;
  {
    std::lock_guard lock(mu);
    if (auto it = databases.find(*name); it != databases.end()) db = it->second;
  }
  if (!db) return Reply::reject_text("The database " + *name + " isn’t loaded.");

  std::lock_guard lock(db->mu);
  auto result = run_query(*db, *query, values, rows);
  if (!result) return Reply::reject_text(result.error());
  if (rows) return Reply::value(result->rows);
  // The insert id is the connection's latest, so a call that inserts nothing repeats an earlier
  // one, or gives 0 when there was none.
  return Reply::value(
      Json::array({result->rows_affected, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db->handle))}));
}

Reply SqlPlugin::handle(PluginCall& call) {
  if (call.command == "load") return load(call);
  if (call.command == "execute") return run(call, false);
  if (call.command == "select") return run(call, true);
  if (call.command == "close") return close(call);
  return not_found(call);
}

}  // namespace orvanta::shell

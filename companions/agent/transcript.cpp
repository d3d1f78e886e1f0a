#include "transcript.h"

#include <sqlite3.h>

#include <charconv>
#include <system_error>

#include "base/json_read.h"

namespace orvanta::agent {
namespace {

std::unexpected<AppError> db_fail(sqlite3* db, const std::string& what) {
  std::string cause = db ? sqlite3_errmsg(db) : "out of memory";
  return fail("store", "The agent's transcript couldn’t be " + what + ".", cause);
}

// One prepared statement, finalized whatever happens.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

Status exec(sqlite3* db, const char* sql, const std::string& what) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string cause = err ? err : "unknown";
    sqlite3_free(err);
    return fail("store", "The agent's transcript couldn’t be " + what + ".", cause);
  }
  return {};
}

// The number of an id made by next_id: its last ":"-separated part, "e" and digits; none for any
// other id. Numbers near the top of the range are left out, so the counter never wraps.
std::optional<std::uint64_t> id_number(std::string_view id) {
  if (auto colon = id.rfind(':'); colon != std::string_view::npos) id.remove_prefix(colon + 1);
  if (id.size() < 2 || id.front() != 'e') return std::nullopt;
  id.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec != std::errc() || end != id.data() + id.size() || n >= (std::uint64_t{1} << 62)) return std::nullopt;
  return n;
}

}  // namespace

Result<std::unique_ptr<Transcript>> Transcript::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("store", "The agent's transcript folder couldn’t be made.", ec.message());
  std::unique_ptr<Transcript> t(new Transcript());
  int rc =
      sqlite3_open_v2(path.c_str(), &t->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) return db_fail(t->db, "opened");
  sqlite3_busy_timeout(t->db, 5000);
  // WAL with NORMAL sync keeps every committed entry across a crash of this process, which is
  // the failure the transcript must survive; a power loss may take the last few. Making a new,
  // empty file skips the flushes (they were most of a start's time): nothing is lost if it
  // doesn't last, as the next start makes it again.
  TRY(exec(t->db,
           "PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL;"
           "CREATE TABLE IF NOT EXISTS entries(n INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE,"
           " body TEXT NOT NULL);"
           "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
           "PRAGMA synchronous=NORMAL;",
           "opened"));
  Stmt q;
  // The counter goes on from the largest number among the stored ids, not from the row count:
  // request ids made by next_id take numbers without a row of their own.
  if (sqlite3_prepare_v2(t->db, "SELECT id, body FROM entries ORDER BY n", -1, &q.s, nullptr) != SQLITE_OK)
    return db_fail(t->db, "read");
  while (true) {
    rc = sqlite3_step(q.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return db_fail(t->db, "read");
    if (const unsigned char* id = sqlite3_column_text(q.s, 0))
      t->note_id(
          std::string_view(reinterpret_cast<const char*>(id), static_cast<std::size_t>(sqlite3_column_bytes(q.s, 0))));
    const unsigned char* text = sqlite3_column_text(q.s, 1);
    int len = sqlite3_column_bytes(q.s, 1);
    auto body = json_read_strict(std::string_view(reinterpret_cast<const char*>(text ? text : (const unsigned char*)""),
                                                  static_cast<std::size_t>(len)));
    // A row that doesn't read as an entry is left out rather than ending the conversation.
    if (!body || !body->is_object()) continue;
    if (auto data = body->find("data"); data != body->end() && data->is_object())
      if (auto request = data->find("requestId"); request != data->end() && request->is_string())
        t->note_id(request->get_ref<const std::string&>());
    t->rows.push_back(std::move(*body));
  }
  return t;
}

Transcript::~Transcript() {
  if (db) sqlite3_close_v2(db);
}

const Json* Transcript::find(const std::string& id) const {
  for (const Json& e : rows)
    if (auto it = e.find("id"); it != e.end() && it->is_string() && *it == id) return &e;
  return nullptr;
}

void Transcript::note_id(std::string_view id) {
  if (auto n = id_number(id); n && *n > last_number) last_number = *n;
}

std::string Transcript::next_id() {
  // Ids are taken before the entry is stored; numbers only grow, so none repeats.
  return "e" + std::to_string(++last_number);
}

Status Transcript::append(const Json& entry) {
  if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string())
    return fail("internal", "A transcript entry needs an id.");
  std::string id = entry["id"].get<std::string>();
  std::string body = entry.dump(-1, ' ', false, Json::error_handler_t::replace);
  Stmt q;
  if (sqlite3_prepare_v2(db, "INSERT INTO entries(id, body) VALUES(?1, ?2)", -1, &q.s, nullptr) != SQLITE_OK)
    return db_fail(db, "written");
  sqlite3_bind_text(q.s, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(q.s, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(q.s) != SQLITE_DONE) return db_fail(db, "written");
  note_id(id);
  rows.push_back(entry);
  return {};
}

std::optional<std::string> Transcript::meta_get(const std::string& key) const {
  Stmt q;
  if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = ?1", -1, &q.s, nullptr) != SQLITE_OK)
    return std::nullopt;
  sqlite3_bind_text(q.s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(q.s) != SQLITE_ROW) return std::nullopt;
  const unsigned char* text = sqlite3_column_text(q.s, 0);
  int len = sqlite3_column_bytes(q.s, 0);
  return std::string(reinterpret_cast<const char*>(text ? text : (const unsigned char*)""),
                     static_cast<std::size_t>(len));
}

Status Transcript::meta_set(const std::string& key, const std::string& value) {
  Stmt q;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO meta(key, value) VALUES(?1, ?2)"
                         " ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         -1, &q.s, nullptr) != SQLITE_OK)
    return db_fail(db, "written");
  sqlite3_bind_text(q.s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(q.s, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(q.s) != SQLITE_DONE) return db_fail(db, "written");
  return {};
}

}  // namespace orvanta::agent

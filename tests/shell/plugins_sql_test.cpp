// The SQL plugin on real SQLite files in a temporary data folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "shell/app.h"
#include "shell/plugins/sql.h"

namespace orvanta::shell {
namespace {

namespace fs = std::filesystem;

// Sends commands to SqlPlugin through handle() and checks the JSON it answers, on real SQLite
// files. Each test builds its own Harness, which makes a fresh temporary folder and an AppHandle
// whose data folder lies inside it. A database has to be opened with "load" before a statement can
// run on it. Most statements then go through exec and select, which fill in the database named
// here, while tests of bad arguments build the JSON themselves. Replies come back as JSON text: ok
// parses an answer, and refused unwraps the message of a rejection.
constexpr const char* kDb = "sqlite:orvanta.db";

// The destructor body runs before the members are destroyed, so the folder is removed while sql
// may still hold its database open. POSIX allows that: an open file can be unlinked.
struct Harness {
  fs::path dir;
  std::unique_ptr<AppHandle> app;
  SqlPlugin sql;
  Harness() {
    // mkdtemp writes the chosen name over the X's in place, so the template has to be a mutable
    // string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "orvanta-sql-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    // The data folder is one level below the temporary folder. A name that climbs out of it
    // therefore still lands inside dir, where a test can look for it.
    app = std::make_unique<AppHandle>(std::make_shared<AppConfig>(app_config_builtin()), dir / "data", fs::path());
  }
  ~Harness() {
    // With an error_code a failed removal is ignored; the throwing overload would end the program
    // from inside a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The plugin gets both the full name and the bare command. The full one is what an unknown
  // command's refusal quotes, as in "Command plugin:sql|migrate not found".
  Reply call(SqlPlugin& p, const std::string& command, Json args) {
    PluginCall c;
    c.name = "plugin:sql|" + command;
    c.command = command;
    c.args = std::move(args);
    c.app = app.get();
    return p.handle(c);
  }
  Json ok(const std::string& command, Json args) { return ok_on(sql, command, std::move(args)); }
  // A rejection marks the test as failed and gives a null Json, so the caller goes on without
  // parsing an error message as an answer.
  Json ok_on(SqlPlugin& p, const std::string& command, Json args) {
    auto r = call(p, command, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Value) << command << ": " << r.text;
    return r.kind == Reply::Kind::Value ? Json::parse(r.text) : Json();
  }
  // The message is itself JSON. A plain string is returned without its quotes so tests can compare
  // the words; anything else comes back as raw text.
  std::string refused(const std::string& command, Json args) {
    auto r = call(sql, command, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Reject) << command << ": " << r.text;
    auto v = Json::parse(r.text);
    return v.is_string() ? v.get<std::string>() : r.text;
  }
  // "execute" answers a pair: the rows changed and the last inserted rowid. "values" is sent even
  // when empty, so a test that wants it absent has to call ok or refused directly.
  Json exec(const std::string& q, Json values = Json::array()) {
    return ok("execute", {{"db", kDb}, {"query", q}, {"values", values}});
  }
  Json select(const std::string& q, Json values = Json::array()) {
    return ok("select", {{"db", kDb}, {"query", q}, {"values", values}});
  }
};

// The statements share one connection and build on each other: the rowids and counts expected
// further down depend on the inserts before them.
TEST(SqlPlugin, LoadExecuteSelectWithBoundParameters) {
  Harness h;
  EXPECT_EQ(h.ok("load", {{"db", kDb}}), Json(kDb));
  EXPECT_EQ(h.ok("load", {{"db", kDb}}), Json(kDb)) << "a second load keeps the connection";
  EXPECT_TRUE(fs::is_regular_file(h.dir / "data" / "orvanta.db"));

  EXPECT_EQ(h.exec("CREATE TABLE media_file_locators (account_id TEXT NOT NULL, project_id TEXT NOT NULL, "
                   "media_id TEXT NOT NULL, path TEXT NOT NULL, updated_at INTEGER NOT NULL, "
                   "PRIMARY KEY (account_id, project_id, media_id))"),
            Json::array({0, 0}));
  // Bound as a value, this text must stay data. If it were pasted into the statement, its quote
  // would end the literal and the DROP would run.
  const std::string hostile = "x'); DROP TABLE media_file_locators; --";
  EXPECT_EQ(h.exec("INSERT INTO media_file_locators (account_id, project_id, media_id, path, updated_at) "
                   "VALUES (?, ?, ?, ?, ?)",
                   {"acc", "p1", "m1", hostile, 1700000000000LL}),
            Json::array({1, 1}));
  // The primary key is made of text columns, so SQLite numbers the rows separately: m1 got rowid 1
  // and m2 gets 2.
  EXPECT_EQ(h.exec("INSERT INTO media_file_locators VALUES (?, ?, ?, ?, ?)", {"acc", "p1", "m2", "/b.png", 5}),
            Json::array({1, 2}));
  // An upsert, as the page remembers a file again.
  EXPECT_EQ(h.exec("INSERT INTO media_file_locators VALUES (?, ?, ?, ?, ?) ON CONFLICT (account_id, project_id, "
                   "media_id) DO UPDATE SET path = excluded.path, updated_at = excluded.updated_at",
                   {"acc", "p1", "m2", "/c.png", 6})[0],
            Json(1));

  auto rows = h.select(
      "SELECT media_id, path, updated_at FROM media_file_locators WHERE account_id = ? "
      "ORDER BY media_id",
      {"acc"});
  EXPECT_EQ(rows, Json::parse(R"([{"media_id":"m1","path":"x'); DROP TABLE media_file_locators; --",
                                   "updated_at":1700000000000},{"media_id":"m2","path":"/c.png","updated_at":6}])"));
  // The page reads a row's values in column order, so the answer keeps it.
  auto reply =
      h.call(h.sql, "select", {{"db", kDb}, {"query", "SELECT path, media_id FROM media_file_locators LIMIT 1"}});
  // The raw text is compared, since parsing might hide the order of the keys. The query names path
  // before media_id, the reverse of alphabetical order.
  EXPECT_EQ(reply.text, R"([{"path":"x'); DROP TABLE media_file_locators; --","media_id":"m1"}])");

  // Both rows change, but an UPDATE inserts nothing, so the second number is still 2 from the
  // insert of m2.
  EXPECT_EQ(h.exec("UPDATE media_file_locators SET updated_at = ?", {7}), Json::array({2, 2}));
  EXPECT_EQ(h.exec("CREATE INDEX idx ON media_file_locators (account_id)")[0], Json(0))
      << "a statement that changes no row reports none, not the previous count";
  // How each type crosses over: SQLite has no boolean, so true returns as 1; an object is bound as
  // its compact JSON text; a blob comes back as an array of byte values, here 0 and 255.
  EXPECT_EQ(
      h.select("SELECT ? AS n, ? AS f, ? AS b, ? AS t, ? AS j, x'00ff' AS blob", {nullptr, 1.5, true, "é", {{"k", 1}}}),
      Json::parse(R"([{"n":null,"f":1.5,"b":1,"t":"é","j":"{\"k\":1}","blob":[0,255]}])"));
  EXPECT_EQ(h.select("SELECT 1 AS one WHERE 0"), Json::array());
  EXPECT_EQ(h.exec("DELETE FROM media_file_locators WHERE media_id = ?", {"m1"}), Json::array({1, 2}));
}

// BEGIN, the inserts and COMMIT are separate calls, so this holds only if calls for one database
// reach the same connection.
TEST(SqlPlugin, TransactionsAndPersistence) {
  Harness h;
  h.ok("load", {{"db", kDb}});
  h.exec("CREATE TABLE t (v TEXT)");
  h.exec("BEGIN");
  h.exec("INSERT INTO t VALUES (?)", {"rolled back"});
  h.exec("ROLLBACK");
  h.exec("BEGIN");
  h.exec("INSERT INTO t VALUES (?)", {"kept"});
  h.exec("INSERT INTO t VALUES (?)", {"kept too"});
  h.exec("COMMIT");
  EXPECT_EQ(h.select("SELECT v FROM t ORDER BY v"), Json::parse(R"([{"v":"kept"},{"v":"kept too"}])"));
  EXPECT_EQ(h.ok("close", {{"db", kDb}}), Json(true));
  // After "close" a statement is refused; the plugin doesn't quietly open the file again.
  EXPECT_NE(h.refused("select", {{"db", kDb}, {"query", "SELECT 1"}}).find("isn’t loaded"), std::string::npos);

  // A new plugin holds no connection from the first one, so the two rows it counts must come from
  // the file.
  SqlPlugin again;
  h.ok_on(again, "load", {{"db", kDb}});
  EXPECT_EQ(h.ok_on(again, "select", {{"db", kDb}, {"query", "SELECT count(*) AS n FROM t"}}),
            Json::parse(R"([{"n":2}])"));
}

TEST(SqlPlugin, ForeignKeysAndRecursiveTriggersAreOn) {
  Harness h;
  h.ok("load", {{"db", kDb}});
  EXPECT_EQ(h.select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
  EXPECT_EQ(h.select("PRAGMA recursive_triggers"), Json::parse(R"([{"recursive_triggers":1}])"));
  h.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  h.exec("CREATE TABLE child (parent_id INTEGER NOT NULL REFERENCES parent (id))");
  // No parent row has the id 42, so the insert fails only if the constraint is enforced.
  auto why = h.refused("execute", {{"db", kDb}, {"query", "INSERT INTO child VALUES (?)"}, {"values", {42}}});
  EXPECT_NE(why.find("FOREIGN KEY constraint failed"), std::string::npos) << why;
}

TEST(SqlPlugin, StatementErrorsKeepSqliteWordsAndRefuseAmbiguousInput) {
  Harness h;
  h.ok("load", {{"db", kDb}});
  h.exec("CREATE TABLE t (a TEXT)");
  // The page's migrations pass over "already exists" and "duplicate" failures by their text.
  EXPECT_NE(h.refused("execute", {{"db", kDb}, {"query", "CREATE TABLE t (a TEXT)"}}).find("already exists"),
            std::string::npos);
  EXPECT_NE(h.refused("execute", {{"db", kDb}, {"query", "ALTER TABLE t ADD COLUMN a TEXT"}}).find("duplicate"),
            std::string::npos);

  // Missing or extra values are refused rather than bound as NULL or dropped.
  EXPECT_NE(h.refused("execute", {{"db", kDb}, {"query", "INSERT INTO t VALUES (?)"}, {"values", Json::array()}})
                .find("takes 1 parameter but 0 values were given"),
            std::string::npos);
  EXPECT_NE(h.refused("execute", {{"db", kDb}, {"query", "INSERT INTO t VALUES (?)"}, {"values", {1, 2}}})
                .find("takes 1 parameter but 2 values were given"),
            std::string::npos);
  // Values with several statements: nothing runs.
  auto why =
      h.refused("execute", {{"db", kDb}, {"query", "INSERT INTO t VALUES (?); DROP TABLE t"}, {"values", {"x"}}});
  EXPECT_NE(why.find("more than one statement"), std::string::npos) << why;
  // The count also shows that the DROP didn't run: without the table this select would be refused.
  EXPECT_EQ(h.select("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));
  // Without values, each statement runs in turn.
  EXPECT_EQ(h.exec("INSERT INTO t VALUES ('a'); INSERT INTO t VALUES ('b'); -- done"), Json::array({2, 2}));
  // The length 23 is given because a string built from the bare literal would stop at the NUL: 8
  // characters, the NUL, then 14 more.
  EXPECT_NE(h.refused("execute", {{"db", kDb}, {"query", std::string("SELECT 1\0; DROP TABLE t", 23)}}).find("NUL"),
            std::string::npos);
  // The value is 2^64 - 1, while SQLite integers are signed and end at 2^63 - 1. It is refused
  // rather than wrapped to -1.
  EXPECT_NE(h.refused("execute", {{"db", kDb}, {"query", "SELECT ?"}, {"values", {18446744073709551615ULL}}})
                .find("too large"),
            std::string::npos);

  EXPECT_EQ(h.refused("execute", {{"db", kDb}, {"values", Json::array()}}),
            "invalid args `query` for command `execute`: command execute missing required key query");
  EXPECT_EQ(h.refused("select", {{"db", kDb}, {"query", "SELECT 1"}, {"values", "x"}}),
            "invalid args `values` for command `select`: invalid type: string \"x\", expected a sequence");
  EXPECT_EQ(h.refused("migrate", {{"db", kDb}}), "Command plugin:sql|migrate not found");
}

TEST(SqlPlugin, DatabaseNamesStayInsideTheDataFolder) {
  Harness h;
  // Each name is paired with words from its own refusal, so a case can't pass because some other
  // check turned it down.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sqlite:" + (h.dir / "evil.db").string(), "absolute"},
      {"sqlite:../evil.db", "\"..\""},
      {"sqlite:sub/../../evil.db", "\"..\""},
      {"sqlite:", "No file name"},
      {"mysql://root@localhost/db", "only \"sqlite:\" databases"},
  };
  for (const auto& [name, says] : cases) {
    SCOPED_TRACE(name);
    auto why = h.refused("load", {{"db", name}});
    EXPECT_NE(why.find(says), std::string::npos) << why;
  }
  EXPECT_FALSE(fs::exists(h.dir / "evil.db"));
  // A subfolder is allowed, and "load" creates it when it is missing.
  EXPECT_EQ(h.ok("load", {{"db", "sqlite:nested/local.db"}}), Json("sqlite:nested/local.db"));
  EXPECT_TRUE(fs::exists(h.dir / "data" / "nested" / "local.db"));
}

// The row count and insert id must be taken together with the statement. If another thread's
// insert slipped in between, the id would lead to that thread's row.
TEST(SqlPlugin, CallsFromManyThreadsEachCountTheirOwnRows) {
  Harness h;
  h.ok("load", {{"db", kDb}});
  h.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, who INTEGER)");
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  // w is captured by value because the loop changes it while threads run; the harness and the
  // counter are shared by reference.
  for (int w = 0; w < 6; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        auto r = h.call(h.sql, "execute", {{"db", kDb}, {"query", "INSERT INTO t (who) VALUES (?)"}, {"values", {w}}});
        auto v = Json::parse(r.text);
        if (r.kind != Reply::Kind::Value || v[0] != 1) ++bad;
        // The insert id belongs to this call's own row.
        auto who =
            h.call(h.sql, "select", {{"db", kDb}, {"query", "SELECT who FROM t WHERE id = ?"}, {"values", {v[1]}}});
        if (Json::parse(who.text) != Json::parse("[{\"who\":" + std::to_string(w) + "}]")) ++bad;
      }
    });
  // The join has to come before the counter is read, and before the locals the threads refer to go
  // away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  // 6 threads with 25 inserts each make 150 rows, so none was lost.
  EXPECT_EQ(h.select("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":150}])"));
}

}  // namespace
}  // namespace orvanta::shell

// The service's SQLite store: one file, WAL, a small pool of connections (one per request at a
// time), prepared statements cached per connection with bound parameters only, and schema
// migrations applied at open. Failures are error values: a statement remembers the first one (of
// preparing or binding) and reports it at step or run, so call sites chain binds and TRY once.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace orvanta::backend {

// A statement borrowed from its connection's cache; reset and unbound when it goes away.
class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* s) : stmt(s) {}
  // A statement that could not be prepared: every step answers this failure.
  explicit Stmt(AppError e) : stmt(nullptr), failure(std::move(e)) {}
  Stmt(Stmt&& o) noexcept : stmt(o.stmt), failure(std::move(o.failure)) { o.stmt = nullptr; }
  Stmt(const Stmt&) = delete;
  ~Stmt();

  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, std::uint64_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind_blob(int index, std::string_view bytes);
  Stmt& bind_null(int index);

  // True when a row is ready; false when done.
  Result<bool> step();
  // Runs to completion; the number of rows changed.
  Result<int> run();

  std::string text(int col) const;
  std::int64_t integer(int col) const;
  bool is_null(int col) const;

 private:
  void fail_bind(int rc);

  sqlite3_stmt* stmt;
  std::optional<AppError> failure;
};

class Connection {
 public:
  Connection(const Connection&) = delete;
  ~Connection();
  // Cached per connection; a failure to prepare shows at the statement's first step.
  Stmt prepare(const char* sql);
  Status exec(const char* sql);
  int changes() const { return sqlite3_changes(db); }

 private:
  friend class Database;
  explicit Connection(sqlite3* db) : db(db) {}
  sqlite3* db;
  std::unordered_map<std::string, sqlite3_stmt*> cache;
};

class Database {
 public:
  // Opens (creating) the file and applies the migrations it lacks.
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file);
  ~Database();

  // A connection for the caller alone until the lease ends.
  class Lease {
   public:
    Lease(Database& owner, std::unique_ptr<Connection> c) : owner(&owner), conn(std::move(c)) {}
    Lease(Lease&& o) noexcept : owner(o.owner), conn(std::move(o.conn)) { o.owner = nullptr; }
    ~Lease();
    Connection* operator->() { return conn.get(); }
    Connection& operator*() { return *conn; }

   private:
    Database* owner;
    std::unique_ptr<Connection> conn;
  };
  Result<Lease> lease();

  // A write transaction (BEGIN IMMEDIATE) on the one writer connection, rolled back unless
  // committed. Writes queue here instead of in SQLite's busy wait, which sleeps in steps of up to
  // 100 ms; and the writer's page cache stays warm, since only it changes the file. Never take
  // a second Write while holding one.
  class Write {
   public:
    Write(Write&& o) noexcept : queue(std::move(o.queue)), conn(o.conn), done(o.done) { o.done = true; }
    Write(const Write&) = delete;
    ~Write();
    Connection* operator->() { return conn; }
    Connection& operator*() { return *conn; }
    Status commit();

   private:
    friend class Database;
    Write(std::unique_lock<std::mutex> lock, Connection* c) : queue(std::move(lock)), conn(c) {}
    std::unique_lock<std::mutex> queue;
    Connection* conn;
    bool done = false;
  };
  Result<Write> write();

  // The schema version after migrations.
  int schema_version() const { return version; }

 private:
  Database() = default;
  Result<std::unique_ptr<Connection>> connect();

  std::filesystem::path file;
  std::mutex mu;       // guards `idle`
  std::mutex writers;  // guards `writer`: one write transaction at a time
  std::unique_ptr<Connection> writer;
  std::vector<std::unique_ptr<Connection>> idle;
  int version = 0;
};

}  // namespace orvanta::backend

// SQLite access: one connection, a prepared statement with bound parameters, and the pool that
// every thread of the program borrows connections from.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace core::store {

using contracts::AppError;
using contracts::Result;
using contracts::Status;

struct PoolOptions {
  std::size_t max_connections = 8;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  std::chrono::milliseconds busy_timeout = std::chrono::seconds(10);
};

// One open database connection with the settings every connection of the program has:
// WAL journal, synchronous NORMAL, foreign keys on, busy time-out.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file, const PoolOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* raw() const noexcept { return db_; }
  // Runs fixed SQL text (migration scripts, BEGIN/COMMIT). Never for text that carries values.
  Status exec_script(std::string_view sql);
  bool in_transaction() const noexcept;
  // The DATABASE error for the connection's last failure.
  AppError error(int rc) const;
  std::int64_t changes() const noexcept;

  std::chrono::steady_clock::time_point opened_at() const noexcept { return opened_at_; }

 private:
  explicit Connection(sqlite3* db) : db_(db), opened_at_(std::chrono::steady_clock::now()) {}
  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point opened_at_;
  friend class Pool;
  std::chrono::steady_clock::time_point idle_since_{};
};

// A prepared statement. Values only ever reach SQLite through the bind functions.
class Statement {
 public:
  static Result<Statement> prepare(Connection& conn, std::string_view sql);
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1.
  Status bind(int index, std::string_view text);
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::optional<std::string>& text);
  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, double value);
  Status bind(int index, std::nullptr_t);
  Status bind_blob(int index, const void* data, std::size_t size);

  template <class... A>
  Status bind_all(const A&... values) {
    int index = 0;
    Status st;
    ((st = st ? bind(++index, values) : st), ...);
    return st;
  }

  // Advances one row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Runs to completion and returns the number of rows changed.
  Result<std::int64_t> run();
  Status reset();

  int column_count() const noexcept;
  // Index of a result column by name, or -1.
  int column_index(std::string_view name) const noexcept;
  bool column_is_null(int col) const noexcept;
  // NULL gives none; any other value is read as text.
  std::optional<std::string> column_text(int col) const;
  std::int64_t column_int64(int col) const noexcept;
  double column_double(int col) const noexcept;
  std::string column_blob(int col) const;

 private:
  Statement(Connection* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Pool;

// A connection borrowed from the pool; it goes back when the lease ends.
class Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) { other.pool_ = nullptr; }
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();
  Connection& operator*() const noexcept { return *conn_; }
  Connection* operator->() const noexcept { return conn_.get(); }
  // Closes the connection instead of giving it back: for a connection left in a state the next
  // borrower must not meet (a database still attached). The lease holds nothing afterwards.
  void close();

 private:
  friend class Pool;
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
};

// At most `max_connections` connections, none kept open by force. Callers are served in the
// order they asked; one that waits longer than `acquire_timeout` gets a DATABASE error. A
// connection that is handed out again is never inside a transaction.
class Pool {
 public:
  // Opens the file (creating it when missing) and one first connection, so that a bad path fails here.
  // The database is the user's alone: a new file is made 0600 (SQLite gives its -wal and -shm
  // files the database's mode), and an existing one and its journal files lose the group's and
  // others' permissions.
  static Result<std::shared_ptr<Pool>> open(std::filesystem::path file, PoolOptions options = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Result<Lease> acquire();
  const std::filesystem::path& file() const noexcept { return file_; }
  const PoolOptions& options() const noexcept { return options_; }
  std::size_t open_connections() const;

 private:
  Pool(std::filesystem::path file, PoolOptions options) : file_(std::move(file)), options_(options) {}
  friend class Lease;
  void release(std::unique_ptr<Connection> conn);
  void discard(std::unique_ptr<Connection> conn);
  bool expired(const Connection& conn, std::chrono::steady_clock::time_point now) const;
  void close_expired_idle(std::chrono::steady_clock::time_point now, std::vector<std::unique_ptr<Connection>>& out);

  std::filesystem::path file_;
  PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t total_ = 0;  // idle + leased + being opened
  std::deque<std::uint64_t> waiters_;
  std::uint64_t next_ticket_ = 0;
};

// Runs `body` inside "BEGIN IMMEDIATE" ... "COMMIT" on one leased connection; any failure of the
// body or of the commit rolls back (a failing rollback is ignored) and is returned.
template <class F>
Status with_write_transaction(Pool& pool, F&& body) {
  auto lease = pool.acquire();
  if (!lease) return contracts::fail(std::move(lease.error()));
  Connection& conn = **lease;
  if (auto st = conn.exec_script("BEGIN IMMEDIATE"); !st) return st;
  Status st = body(conn);
  if (st) st = conn.exec_script("COMMIT");
  if (!st) (void)conn.exec_script("ROLLBACK");
  return st;
}

}  // namespace core::store

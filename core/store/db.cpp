/*
 * Lends SQLite connections to threads and runs prepared statements on them, turning SQLite's
 * result codes into the program's errors. A caller gets a Lease from Pool::acquire, prepares a
 * Statement on its connection, binds, steps and reads columns; the end of the Lease passes the
 * connection to release, and close passes it to discard. The idle list, the ticket queue and the
 * connection count share one mutex, and acquire, release and discard do their opening, closing and
 * rollback outside it. A Statement keeps a plain pointer to its Connection and a Lease one to its
 * Pool, so those must outlive their use.
 */
#include "core/store/db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <sqlite3.h>

#include "core/log/log.hpp"
#include "core/proc/files.hpp"

namespace core::store {

using contracts::fail;

namespace {

// Makes the database file 0600 before SQLite first opens it, and narrows the files an earlier
// run left wider. Failures here are left to SQLite's own open to report, or logged.
void keep_database_private(const std::filesystem::path& file) {
  // The mode applies only when this call creates the file; an existing file keeps its mode here
  // and is narrowed by the loop below.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, core::proc::kOwnFileMode);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path part = file;
    part += suffix;
    if (auto st = core::proc::restrict_to_owner(part); !st) {
      core::log::get("core::store")->warn("no se han podido restringir los permisos error={}", st.error().log_text());
    }
  }
}

// The mask keeps SQLite's primary code: an extended 517 (SQLITE_BUSY_SNAPSHOT) becomes 5
// (SQLITE_BUSY). Without a handle the text comes from the code alone.
AppError db_error(sqlite3* db, int rc) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return AppError::from_sql(rc & 0xff, text != nullptr ? text : "unknown SQLite error");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Connection

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file, const PoolOptions& options) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. SQLite usually gives a
    // handle even when the open fails, and it has to be closed all the same.
    AppError e = db_error(db, rc);
    e.detail = std::string(*e.detail) + ": " + file.string();
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 0);
  // From here the unique_ptr owns the handle, so each early return below closes it.
  std::unique_ptr<Connection> conn(new Connection(db));
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
  // journal_mode answers with a row: read it so that a file that is not a database fails here.
  {
    auto st = Statement::prepare(*conn, "PRAGMA journal_mode = WAL");
    if (!st) return fail(std::move(st.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
  }
  if (auto s = conn->exec_script("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;"); !s) {
    return fail(std::move(s.error()));
  }
  return conn;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Status Connection::exec_script(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise. It stops at the
  // first failing statement, and what ran before stays unless the caller opened a transaction.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string detail = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return fail(AppError::from_sql(rc & 0xff, std::move(detail)));
  }
  return {};
}

// SQLite turns autocommit off from BEGIN until COMMIT or ROLLBACK, including a rollback it makes
// by itself after some errors.
bool Connection::in_transaction() const noexcept { return sqlite3_get_autocommit(db_) == 0; }

AppError Connection::error(int rc) const { return db_error(db_, rc); }

std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(db_); }

// ---------------------------------------------------------------------------------------------
// Statement

Result<Statement> Statement::prepare(Connection& conn, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the text needs no terminator. Only the first statement of the text is
  // compiled; the tail is not asked for.
  int rc = sqlite3_prepare_v2(conn.raw(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(conn.error(rc));
  }
  // Blank text or a lone comment compiles to OK with no statement, which is turned into an error
  // here.
  if (stmt == nullptr) return fail(AppError::from_sql(SQLITE_MISUSE, "empty statement"));
  return Statement(&conn, stmt);
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : conn_(other.conn_), stmt_(other.stmt_) {
  // Clearing the source leaves one owner, so the statement is finalized once.
  other.stmt_ = nullptr;
  other.conn_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    conn_ = other.conn_;
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
    other.conn_ = nullptr;
  }
  return *this;
}

namespace {
Status bind_result(Connection* conn, int rc) {
  if (rc == SQLITE_OK) return {};
  return fail(conn->error(rc));
}
}  // namespace

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's text may be a
  // temporary.
  return bind_result(conn_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return bind(index, nullptr);
  return bind(index, std::string_view(*text));
}

Status Statement::bind(int index, std::int64_t value) {
  return bind_result(conn_, sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind(int index, double value) { return bind_result(conn_, sqlite3_bind_double(stmt_, index, value)); }

Status Statement::bind(int index, std::nullptr_t) { return bind_result(conn_, sqlite3_bind_null(stmt_, index)); }

Status Statement::bind_blob(int index, const void* data, std::size_t size) {
  return bind_result(conn_, sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(conn_->error(rc));
}

// Rows are stepped over and dropped. The count is that of the connection's latest INSERT, UPDATE
// or DELETE, so it means something only after a statement of that kind.
Result<std::int64_t> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
  }
  return conn_->changes();
}

Status Statement::reset() {
  // The code returned here repeats the failure of the last step, which step has already reported,
  // so it is ignored. Resetting alone would keep the old bindings, hence the second call.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return {};
}

int Statement::column_count() const noexcept { return sqlite3_column_count(stmt_); }

// The comparison is exact, including case, and the first of several equal names wins.
int Statement::column_index(std::string_view name) const noexcept {
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* col = sqlite3_column_name(stmt_, i);
    if (col != nullptr && name == col) return i;
  }
  return -1;
}

bool Statement::column_is_null(int col) const noexcept { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::optional<std::string> Statement::column_text(int col) const {
  // The type is asked first, because reading a value as text may convert it. The byte count is
  // asked after the text, so that it measures the converted form and keeps embedded zero bytes.
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr) return std::string();
  return std::string(p, static_cast<std::size_t>(n));
}

std::int64_t Statement::column_int64(int col) const noexcept { return sqlite3_column_int64(stmt_, col); }

double Statement::column_double(int col) const noexcept { return sqlite3_column_double(stmt_, col); }

std::string Statement::column_blob(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  // SQLite gives a null pointer for a zero-length blob too, so NULL and an empty blob both come
  // back as an empty string; column_is_null tells them apart.
  if (p == nullptr) return {};
  return std::string(p, static_cast<std::size_t>(n));
}

// ---------------------------------------------------------------------------------------------
// Lease

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The connection held so far goes back before the other one is taken over, otherwise it would
    // be closed without leaving the pool's count.
    if (pool_ != nullptr && conn_) pool_->release(std::move(conn_));
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
    other.pool_ = nullptr;
  }
  return *this;
}

Lease::~Lease() {
  if (pool_ != nullptr && conn_) pool_->release(std::move(conn_));
}

void Lease::close() {
  if (pool_ != nullptr && conn_) pool_->discard(std::move(conn_));
  // With no pool the destructor does nothing, so the connection is not handed in twice.
  pool_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Pool

Result<std::shared_ptr<Pool>> Pool::open(std::filesystem::path file, PoolOptions options) {
  // With a limit of zero no connection could ever be lent, and each acquire would end in a
  // time-out.
  if (options.max_connections == 0) options.max_connections = 1;
  std::shared_ptr<Pool> pool(new Pool(std::move(file), options));
  keep_database_private(pool->file_);
  auto first = Connection::open(pool->file_, pool->options_);
  if (!first) return fail(std::move(first.error()));
  (*first)->idle_since_ = std::chrono::steady_clock::now();
  // No lock is needed: the pool has not been returned yet, so no other thread can see it.
  pool->idle_.push_back(std::move(*first));
  pool->total_ = 1;
  return pool;
}

Pool::~Pool() {
  std::lock_guard lock(mutex_);
  idle_.clear();
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return total_;
}

// Either limit is enough. With the defaults, a connection opened 12 minutes ago and returned 2
// minutes ago stays, while one idle for exactly 10 minutes goes.
bool Pool::expired(const Connection& conn, std::chrono::steady_clock::time_point now) const {
  return now - conn.opened_at() >= options_.max_lifetime || now - conn.idle_since_ >= options_.idle_timeout;
}

void Pool::close_expired_idle(std::chrono::steady_clock::time_point now,
                              std::vector<std::unique_ptr<Connection>>& out) {
  // The stable partition keeps the survivors in order, so the back stays the most recently
  // returned. From A, B, C with B expired, A and C remain, B moves to `out` and the total drops by
  // one. The caller holds the mutex and destroys `out` after releasing it.
  auto it = std::stable_partition(idle_.begin(), idle_.end(), [&](const auto& c) { return !expired(*c, now); });
  for (auto j = it; j != idle_.end(); ++j) out.push_back(std::move(*j));
  total_ -= static_cast<std::size_t>(idle_.end() - it);
  idle_.erase(it, idle_.end());
}

Result<Lease> Pool::acquire() {
  const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  std::vector<std::unique_ptr<Connection>> to_close;  // closed outside the lock
  std::unique_ptr<Connection> conn;
  bool open_new = false;
  {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiters_.push_back(ticket);
    // A caller goes ahead only when its ticket is first and a connection is idle or may be opened.
    // If tickets 5 and 6 wait and one connection returns, both wake but only 5 passes. Expired
    // connections are dropped on each check, which can itself make room; no timer does it.
    auto ready = [&] {
      close_expired_idle(std::chrono::steady_clock::now(), to_close);
      return waiters_.front() == ticket && (!idle_.empty() || total_ < options_.max_connections);
    };
    if (!cv_.wait_until(lock, deadline, ready)) {
      // The ticket has to leave the queue, or those behind it would wait for a front that never
      // moves. The notification below lets the new front check its turn.
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), ticket));
      lock.unlock();
      cv_.notify_all();
      return fail(AppError::from_sql(SQLITE_BUSY, "pool timed out while waiting for an open connection"));
    }
    waiters_.pop_front();
    if (!idle_.empty()) {
      conn = std::move(idle_.back());  // the most recently used one
      idle_.pop_back();
    } else {
      // The slot is counted before the lock is dropped, so that others cannot pass the limit while
      // this connection is being opened. A failed open gives it back below.
      ++total_;
      open_new = true;
    }
  }
  // The next ticket is now first and may find another idle connection or free slot.
  cv_.notify_all();
  to_close.clear();

  if (open_new) {
    auto opened = Connection::open(file_, options_);
    if (!opened) {
      {
        std::lock_guard lock(mutex_);
        --total_;
      }
      cv_.notify_all();
      return fail(std::move(opened.error()));
    }
    conn = std::move(*opened);
  } else if (conn->in_transaction()) {
    // Checked again before hand-out: nobody ever receives a connection inside a transaction.
    (void)conn->exec_script("ROLLBACK");
  }
  return Lease(this, std::move(conn));
}

void Pool::release(std::unique_ptr<Connection> conn) {
  // Rolls back what the borrower left open, before taking the lock because it may touch the disk.
  // A connection still in a transaction afterwards is dropped below instead of going to the idle
  // list.
  if (conn->in_transaction()) (void)conn->exec_script("ROLLBACK");
  const auto now = std::chrono::steady_clock::now();
  // Declared outside the locked block, so a dropped connection is closed after the mutex is free.
  std::unique_ptr<Connection> drop;
  {
    std::lock_guard lock(mutex_);
    if (conn->in_transaction() || now - conn->opened_at() >= options_.max_lifetime) {
      drop = std::move(conn);
      --total_;
    } else {
      conn->idle_since_ = now;
      idle_.push_back(std::move(conn));
    }
  }
  cv_.notify_all();
}

void Pool::discard(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    --total_;
  }
  conn.reset();
  cv_.notify_all();
}

}  // namespace core::store

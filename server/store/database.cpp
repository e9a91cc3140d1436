/*
 * Wraps SQLite behind a fixed pool of connections to one file. Database::open makes the file
 * private and opens pool_size connections (at least one). It runs the migrations on the first
 * connection and parks all of them in the idle list. lease takes an idle connection under the
 * mutex, waiting on the condition variable when none is idle, and the Lease destructor hands it
 * back. Each Connection caches prepared statements keyed by SQL pointer; Query runs one and resets
 * it when destroyed. Transaction issues BEGIN IMMEDIATE and rolls back unless commit is called.
 */
#include "store/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace skivra::server::store {
namespace {

std::unexpected<std::string> failure(sqlite3* db, std::string_view what) {
  return std::unexpected("database: " + std::string(what) + ": " + sqlite3_errmsg(db));
}

constexpr int kBusyTimeoutMs = 5000;

// A new database file is created here with mode 0600 rather than by SQLite
// with 0644: it holds password hashes. SQLite gives its -wal and -shm files
// the mode of the database file. An existing file is left as it is.
Result<void> create_private_file(const std::filesystem::path& file) {
  // O_EXCL creates the file only when it is absent, so an existing file keeps its mode. The
  // descriptor is closed at once, since SQLite opens the file itself.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return std::unexpected("database: cannot create " + file.string() + ": " +
                           std::strerror(errno));
  }
  return {};
}

}  // namespace

// ------------------------------------------------------------------ Query

Query::Query(Query&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Query::~Query() {
  if (stmt_ != nullptr) {
    // Resetting and clearing bindings leave the cached statement ready for the next query. The
    // statement itself stays owned by the Connection, which finalizes it.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Result<bool> Query::next() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other result code, such as SQLITE_BUSY after the busy timeout or a constraint failure,
  // becomes an error carrying SQLite's message.
  return failure(db_, "step");
}

Result<void> Query::run() {
  // Steps once and ignores whether a row came back. A statement that does yield rows only has its
  // first row fetched.
  auto row = next();
  if (!row) return std::unexpected(row.error());
  return {};
}

int Query::columns() const { return sqlite3_column_count(stmt_); }

std::int64_t Query::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::int64_t> Query::optional_integer(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return integer(column);
}

std::string Query::text(int column) const {
  const auto* data = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  // A NULL column gives a null pointer, which reads as an empty string. Use optional_text to tell
  // NULL from empty.
  return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

std::optional<std::string> Query::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

std::string Query::blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

Result<void> Query::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return failure(db_, "bind");
  return {};
}

Result<void> Query::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed string need not outlive this call.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    return failure(db_, "bind");
  }
  return {};
}

Result<void> Query::bind(int index, Blob value) {
  if (sqlite3_bind_blob64(stmt_, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return failure(db_, "bind");
  }
  return {};
}

Result<void> Query::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return failure(db_, "bind");
  return {};
}

// ------------------------------------------------------------ Transaction

Transaction::~Transaction() {
  if (connection_ != nullptr) (void)connection_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  // connection_ is cleared before COMMIT runs, so the destructor issues no ROLLBACK afterwards,
  // whatever COMMIT returns.
  Connection* connection = std::exchange(connection_, nullptr);
  return connection->exec("COMMIT");
}

// ------------------------------------------------------------- Connection

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's per-connection locking. The pool gives each connection to one lease
  // holder at a time.
  const int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even on failure. Its message is preferred, and the
    // handle is closed either way; closing a null handle does nothing.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected("database: cannot open " + file.string() + ": " + message);
  }
  std::unique_ptr<Connection> connection(new Connection(db));
  // A statement meeting a lock held by another connection retries for up to 5 seconds before
  // failing as busy.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  auto pragmas = connection->exec(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  if (!pragmas) return std::unexpected(pragmas.error());
  return connection;
}

Connection::~Connection() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

Result<sqlite3_stmt*> Connection::prepare(const char* sql) {
  // The key is the pointer, not the text. The same literal is found again on later calls, and each
  // distinct address gets its own prepared statement.
  if (auto found = statements_.find(sql); found != statements_.end()) return found->second;
  sqlite3_stmt* stmt = nullptr;
  // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused many times.
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    return failure(db_, "prepare");
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

Result<void> Connection::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return std::unexpected("database: " + text);
  }
  return {};
}

Result<Transaction> Connection::begin() {
  // IMMEDIATE takes the write lock at BEGIN, so reads inside the transaction cannot be overtaken
  // by another writer before its own writes. A held lock is waited on up to the busy timeout.
  auto begun = exec("BEGIN IMMEDIATE");
  if (!begun) return std::unexpected(begun.error());
  return Transaction(this);
}

std::int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

// --------------------------------------------------------------- Database

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file, int pool_size) {
  SKIVRA_STORE_CHECK(create_private_file(file));
  std::unique_ptr<Database> database(new Database());
  // A pool_size of zero or below still opens one connection.
  for (int i = 0; i < std::max(pool_size, 1); ++i) {
    auto connection = Connection::open(file);
    if (!connection) return std::unexpected(connection.error());
    // Migrations run once, on the first connection, before any other connection is opened.
    if (i == 0) {
      auto migrated = migrate(**connection);
      if (!migrated) return std::unexpected(migrated.error());
    }
    database->idle_.push_back(std::move(*connection));
  }
  return database;
}

Database::Lease Database::lease() {
  std::unique_lock lock(mutex_);
  // Blocks until give_back returns a connection. A thread already holding the last idle connection
  // must not ask for another lease.
  available_.wait(lock, [this] { return !idle_.empty(); });
  auto connection = std::move(idle_.back());
  idle_.pop_back();
  return Lease(this, std::move(connection));
}

void Database::give_back(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(mutex_);
    // The connection is pushed under the lock, and one waiter is woken after the lock is released.
    idle_.push_back(std::move(connection));
  }
  available_.notify_one();
}

Database::Lease::~Lease() {
  // A moved-from Lease holds no connection and gives nothing back.
  if (connection_) owner_->give_back(std::move(connection_));
}

}  // namespace skivra::server::store

#pragma once
// SQLite access for the whole server. Only the store layer includes this:
// handlers call the typed stores (accounts.hpp, codes.hpp, ...) instead.
// Every statement is a compile-time constant prepared once per connection;
// values only ever travel as bound parameters.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace skivra::server::store {

using base::Result;

// Raw bytes for a BLOB parameter (a plain string_view binds as TEXT).
struct Blob {
  std::string_view bytes;
};

// One run of a prepared statement. Resets the statement when it goes away,
// so the cached statement is ready for the next caller.
class Query {
 public:
  Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Query(Query&& other) noexcept;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query& operator=(Query&&) = delete;
  ~Query();

  Result<bool> next();  // true while a row is available
  Result<void> run();   // for statements without rows

  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::string blob(int column) const;
  int columns() const;

 private:
  friend class Connection;
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, Blob value);
  Result<void> bind(int index, std::nullptr_t);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Connection;

// BEGIN IMMEDIATE ... COMMIT; rolls back when dropped uncommitted.
class Transaction {
 public:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Transaction(Transaction&& other) noexcept : connection_(other.connection_) {
    other.connection_ = nullptr;
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  Connection* connection_;
};

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // `sql` must be a string literal: it is the key of the statement cache.
  template <class... Args>
  Result<Query> query(const char* sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    Query q(db_, *stmt);
    int index = 0;
    Result<void> bound;
    ((bound = bound ? q.bind(++index, args) : bound), ...);
    if (!bound) return std::unexpected(bound.error());
    return q;
  }

  // Runs a parameterless statement list (pragmas, schema changes).
  Result<void> exec(const char* sql);
  Result<Transaction> begin();
  std::int64_t last_insert_id() const;
  int changes() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  Result<sqlite3_stmt*> prepare(const char* sql);

  sqlite3* db_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// A fixed set of connections shared by the I/O and worker threads.
class Database {
 public:
  class Lease {
   public:
    Lease(Database* owner, std::unique_ptr<Connection> connection)
        : owner_(owner), connection_(std::move(connection)) {}
    Lease(Lease&&) noexcept = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    Database* owner_;
    std::unique_ptr<Connection> connection_;
  };

  // Opens `file`, applies the pending migrations and fills the pool.
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file, int pool_size);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() = default;

  Lease lease();  // waits while every connection is in use

 private:
  Database() = default;
  void give_back(std::unique_ptr<Connection> connection);

  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// Runs a statement that returns no rows.
inline Result<void> run(Result<Query> q) {
  if (!q) return std::unexpected(q.error());
  return q->run();
}

// The first row read by `read(query)`, or nothing when there is none.
template <class Read>
auto first_row(Result<Query> q, Read read)
    -> Result<std::optional<std::invoke_result_t<Read, const Query&>>> {
  using Row = std::invoke_result_t<Read, const Query&>;
  if (!q) return std::unexpected(q.error());
  auto row = q->next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Row>();
  return std::optional<Row>(read(*q));
}

// Every row, each read by `read(query)`.
template <class Read>
auto all_rows(Result<Query> q, Read read)
    -> Result<std::vector<std::invoke_result_t<Read, const Query&>>> {
  std::vector<std::invoke_result_t<Read, const Query&>> rows;
  if (!q) return std::unexpected(q.error());
  while (true) {
    auto row = q->next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    rows.push_back(read(*q));
  }
}

// Brings the schema of `connection` up to date; exposed for tests.
Result<int> migrate(Connection& connection);

}  // namespace skivra::server::store

// Returns the error of a failed Result<...> from the enclosing function.
#define SKIVRA_STORE_CHECK(expr)                                 \
  do {                                                           \
    if (auto skivra_checked = (expr); !skivra_checked) {         \
      return std::unexpected(std::move(skivra_checked.error())); \
    }                                                            \
  } while (false)

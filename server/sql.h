// The small SQL seam under the storage: a connection that runs parameterised statements (always
// prepared, cached by their text; parameters are written "?"), and a backend that hands out
// connections for reads and runs writes as committed transactions. SQLite and PostgreSQL each
// implement it; the storage logic above it is written once.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vekt::backend {

// Any failure of the database: the request that met it fails; nothing it wrote stays.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using SqlValue = std::variant<std::int64_t, std::string>;

class SqlCell {
 public:
  using Value = std::variant<std::monostate, std::int64_t, std::string>;
  explicit SqlCell(Value value) : value_(std::move(value)) {}
  std::int64_t Int() const;   // integers, or text that holds one (PostgreSQL sends text)
  std::string Text() const&;  // text, or an integer's decimal text
  std::string Text() &&;      // the same, the text moved out
  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }

 private:
  Value value_;
};

struct SqlResult {
  std::vector<std::vector<SqlCell>> rows;
  std::int64_t affected = 0;  // rows changed by an INSERT, UPDATE or DELETE
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Runs one statement with positional parameters ("?"). Throws StorageError.
  virtual SqlResult Run(std::string_view sql, std::span<const SqlValue> params) = 0;
  SqlResult Run(std::string_view sql) { return Run(sql, std::span<const SqlValue>{}); }
  SqlResult Run(std::string_view sql, std::initializer_list<SqlValue> params) {
    return Run(sql, std::span<const SqlValue>(params.begin(), params.size()));
  }
};

// What differs between the two databases' schema text.
struct SqlDialect {
  std::string_view name;            // "sqlite" or "postgresql"
  std::string_view account_id;      // column type of accounts.id (a 32-bit key the database assigns)
  std::string_view serial;          // column type of an append-only table's own key
  std::string_view migration_lock;  // statement that serialises schema migrations, or empty
};

class SqlBackend {
 public:
  using Work = std::function<void(SqlConnection&)>;
  virtual ~SqlBackend() = default;
  virtual const SqlDialect& Dialect() const = 0;
  // Runs `work` on a connection outside any explicit transaction (each statement stands alone).
  virtual void Read(const Work& work) = 0;
  // Runs `work` inside a transaction. When Write returns, what `work` did is committed; when it
  // throws (or `work` threw), nothing of it is.
  virtual void Write(const Work& work) = 0;
  // An empty text when the database file passes its integrity check, else what the check found.
  virtual std::string CheckIntegrity() = 0;
};

}  // namespace vekt::backend

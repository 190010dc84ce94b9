#pragma once
// Read-only SQLite access for the Bible and hymn files: one opening rule, bound parameters only,
// and text columns repaired to valid UTF-8 as they are read, so a damaged row can never break a
// JSON reply or a stored projection.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "common/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvale::scripture {

// A failure reported by SQLite; what() is SQLite's own message text.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// One open connection; closed when the object goes.
class Database {
 public:
  Database() = default;
  Database(sqlite3* handle, bool check_same_thread);
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  bool is_open() const { return handle_ != nullptr; }
  sqlite3* handle() const;  // throws when used from a foreign thread of a thread-bound connection
  // Runs statements that return no rows we read (pragmas).
  void exec(const char* sql) const;
  void close() noexcept;

 private:
  sqlite3* handle_ = nullptr;
  bool check_same_thread_ = true;
  std::thread::id owner_;
};

// A prepared statement with positional parameters (1-based) and columns read by name.
class Statement {
 public:
  Statement(const Database& db, std::string_view sql);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  // Moves to the next row; false once the rows are exhausted. Throws DatabaseError.
  bool step();
  // Back before the first row with every parameter unbound, to run the compiled statement again.
  Statement& reset();

  int column_index(std::string_view name) const;  // throws DatabaseError for an unknown name
  bool is_null(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  // Text with invalid UTF-8 replaced by U+FFFD; null reads as the empty text.
  std::string text(std::string_view name) const;
  // The value as stored: null, integer, real or (repaired) text.
  Json value(std::string_view name) const;
  // Integer and real storage classes are "numbers"; compares such a value with an integer.
  bool number_equals(std::string_view name, std::int64_t expected) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Opens a database file read-only and immutable: the absolute, link-resolved path as a file URI
// with "?mode=ro&immutable=1". A missing file fails here; a file that is not a database fails at
// its first statement. With check_same_thread the connection refuses use from another thread.
Database open_readonly_db(const std::string& path, bool check_same_thread = true);

// The "file:" URI of an absolute path, every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::string& absolute_path);

}  // namespace corvale::scripture

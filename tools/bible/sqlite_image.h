#pragma once
// Building a small SQLite database in memory and storing it as one finished file. The
// static data tools use it so that a build that stops half-way never leaves a partial
// database behind, and the file needs no journal: the server opens it immutable.
#include <cstdint>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <string_view>

namespace corvale::tools {

class SqliteImage {
 public:
  SqliteImage();
  ~SqliteImage();
  SqliteImage(const SqliteImage&) = delete;
  SqliteImage& operator=(const SqliteImage&) = delete;

  // Runs statements without parameters; throws std::runtime_error with SQLite's message.
  void exec(const char* sql);

  // Writes the whole database as one file, atomically (temporary file, then rename).
  void save(const std::filesystem::path& target);

  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement, reused for every row of a bulk insert.
class SqliteInsert {
 public:
  SqliteInsert(SqliteImage& db, const char* sql);
  ~SqliteInsert();
  SqliteInsert(const SqliteInsert&) = delete;
  SqliteInsert& operator=(const SqliteInsert&) = delete;

  SqliteInsert& bind(int index, std::int64_t value);
  SqliteInsert& bind(int index, std::string_view text);
  void run();  // executes with the bound values, then clears them for the next row

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace corvale::tools

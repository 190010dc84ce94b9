/*
 * Wraps an in-memory SQLite connection and the prepared inserts that fill it. A caller creates the
 * tables with exec, binds and runs a SqliteInsert for each row, and calls save at the end, which
 * serialises the database and hands the bytes to the atomic file writer. Each insert borrows the
 * connection, so the image must outlive it.
 */
#include "sqlite_image.h"

#include <memory>
#include <stdexcept>

#include "common/atomic_file.h"

namespace corvale::tools {

namespace {

[[noreturn]] void _fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

SqliteImage::SqliteImage() {
  // SQLite may hand back a handle even when opening fails. The message is copied before the close,
  // and the close is done here because the destructor does not run after a constructor throws.
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot create database: " + message);
  }
}

SqliteImage::~SqliteImage() { sqlite3_close(db_); }

void SqliteImage::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db_);
    // SQLite allocated this text, so it is freed here, after the copy; freeing null does nothing.
    sqlite3_free(error);
    throw std::runtime_error("SQL failed: " + message);
  }
}

void SqliteImage::save(const std::filesystem::path& target) {
  sqlite3_int64 size = 0;
  std::unique_ptr<unsigned char, decltype(&sqlite3_free)> bytes(sqlite3_serialize(db_, "main", &size, 0),
                                                                 &sqlite3_free);
  if (!bytes) _fail(db_, "cannot serialise database");
  // An in-memory database is written in the rollback-journal file format (header bytes
  // 18 and 19 are 1, not the 2 of write-ahead logging), so the file is complete by itself.
  write_file_atomic(target, std::string_view(reinterpret_cast<const char*>(bytes.get()),
                                             static_cast<std::size_t>(size)));
}

SqliteInsert::SqliteInsert(SqliteImage& db, const char* sql) : db_(db.handle()) {
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) _fail(db_, std::string("cannot prepare ") + sql);
}

SqliteInsert::~SqliteInsert() { sqlite3_finalize(stmt_); }

// Parameter indexes start at 1. Returning the statement lets a row be bound and run in one chain.
SqliteInsert& SqliteInsert::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) _fail(db_, "cannot bind");
  return *this;
}

SqliteInsert& SqliteInsert::bind(int index, std::string_view text) {
  // An empty view may carry no pointer, which SQLite would store as null, not as "".
  const char* data = text.empty() ? "" : text.data();
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not live until run().
  if (sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    _fail(db_, "cannot bind");
  return *this;
}

void SqliteInsert::run() {
  if (sqlite3_step(stmt_) != SQLITE_DONE) _fail(db_, "insert failed");
  // A stepped statement must be reset before it can be bound again. Clearing the bindings turns a
  // parameter forgotten in the next row into null rather than the previous row's value.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

}  // namespace corvale::tools

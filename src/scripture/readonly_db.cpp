/*
 * Wraps SQLite connections and statements in owning C++ types that report failures as
 * DatabaseError. open_readonly_db turns a path into an encoded URI and returns a Database; a
 * Statement is prepared from it, bound, stepped, and read by column name while a row is current.
 * Reset makes a statement ready for another run with new values. Text read from columns passes
 * through a UTF-8 repair, so damaged bytes in a file do not reach the JSON results.
 */
#include "scripture/readonly_db.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "common/paths.h"
#include "common/text.h"

namespace corvale::scripture {

namespace {

// The connection's own message tells more than the generic text for the code, but it describes the
// latest call, so this must run before another call on that connection.
[[noreturn]] void _fail(sqlite3* db, int code) {
  throw DatabaseError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string _repair_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  return u32_to_utf8(utf8_to_u32(bytes));
}

std::string _column_bytes(sqlite3_stmt* stmt, int index) {
  // The text is fetched before its size because this call may convert the value, and the size must
  // be that of the converted form. Using the size also keeps text after an embedded zero byte.
  const unsigned char* data = sqlite3_column_text(stmt, index);
  int size = sqlite3_column_bytes(stmt, index);
  if (!data) return {};
  return _repair_utf8(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute_path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == '/';
    if (keep) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 0x0F];
    }
  }
  return uri;
}

Database::Database(sqlite3* handle, bool check_same_thread)
    : handle_(handle), check_same_thread_(check_same_thread), owner_(std::this_thread::get_id()) {}

// The owner thread moves along unchanged, so a connection moved on another thread still belongs to
// the one that opened it.
Database::Database(Database&& other) noexcept
    : handle_(other.handle_), check_same_thread_(other.check_same_thread_), owner_(other.owner_) {
  other.handle_ = nullptr;
}

Database& Database::operator=(Database&& other) noexcept {
  // Without this test, self-assignment would close the connection it is meant to keep.
  if (this != &other) {
    close();
    handle_ = other.handle_;
    check_same_thread_ = other.check_same_thread_;
    owner_ = other.owner_;
    other.handle_ = nullptr;
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() noexcept {
  // sqlite3_close_v2 puts off the real release until the last statement is finalized, so a
  // Statement may be destroyed after its Database.
  if (handle_) sqlite3_close_v2(handle_);
  handle_ = nullptr;
}

// The closed and thread checks run when exec is called or a Statement is created. A Statement then
// holds the raw handle, and its bind and step calls do not repeat them.
sqlite3* Database::handle() const {
  if (!handle_) throw DatabaseError(SQLITE_MISUSE, "database connection is closed");
  if (check_same_thread_ && owner_ != std::this_thread::get_id())
    throw DatabaseError(SQLITE_MISUSE, "database connection used from a thread that did not open it");
  return handle_;
}

void Database::exec(const char* sql) const {
  sqlite3* db = handle();
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) _fail(db, rc);
}

Statement::Statement(const Database& db, std::string_view sql) : db_(db.handle()) {
  // The length is passed along, so the SQL view need not end in a zero byte.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    // A constructor that throws gets no destructor call, so the cleanup has to happen here.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    _fail(db_, rc);
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) _fail(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away before
  // step.
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) _fail(db_, rc);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  _fail(db_, rc);
}

Statement& Statement::reset() {
  // A failed run has thrown at its step already; what reset reports again is that failure.
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps old bindings; clearing them makes a forgotten parameter NULL instead of a
  // value from the previous run.
  sqlite3_clear_bindings(stmt_);
  return *this;
}

// The comparison is exact, including case, and the first of several equal names wins. It searches
// on each read.
int Statement::column_index(std::string_view name) const {
  int count = sqlite3_column_count(stmt_);
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column && name == column) return i;
  }
  throw DatabaseError(SQLITE_ERROR, "no such result column: " + std::string(name));
}

bool Statement::is_null(std::string_view name) const {
  return sqlite3_column_type(stmt_, column_index(name)) == SQLITE_NULL;
}

std::int64_t Statement::integer(std::string_view name) const {
  // NULL reads as 0 here, so callers that must tell them apart ask is_null first.
  return sqlite3_column_int64(stmt_, column_index(name));
}

std::string Statement::text(std::string_view name) const { return _column_bytes(stmt_, column_index(name)); }

Json Statement::value(std::string_view name) const {
  int index = column_index(name);
  // The stored type is asked for before any read, since a conversion could make it meaningless.
  // Blobs take the text path along with strings.
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_NULL: return nullptr;
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT: return sqlite3_column_double(stmt_, index);
    default: return _column_bytes(stmt_, index);
  }
}

// Compares without conversion: for an expected 1, the values 1 and 1.0 match, but the text "1" and
// NULL do not.
bool Statement::number_equals(std::string_view name, std::int64_t expected) const {
  int index = column_index(name);
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt_, index) == expected;
    case SQLITE_FLOAT: return sqlite3_column_double(stmt_, index) == static_cast<double>(expected);
    default: return false;
  }
}

Database open_readonly_db(const std::string& path, bool check_same_thread) {
  std::error_code error;
  // Links are resolved where possible; if that fails, the plain absolute path is used and
  // sqlite3_open_v2 reports any real problem.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute_normalized(path), error);
  if (error) resolved = absolute_normalized(path);
  // The path is percent-encoded so that "?", "#" or "&" in a file name cannot add URI parameters,
  // and the read-only flag holds even if the URI were ever misread.
  std::string uri = file_uri(resolved.string()) + "?mode=ro&immutable=1";
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    // The message is copied before the close because its memory belongs to the handle. SQLite
    // usually supplies a handle even when opening fails, and that handle must be closed too.
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    throw DatabaseError(rc, message);
  }
  return Database(handle, check_same_thread);
}

}  // namespace corvale::scripture

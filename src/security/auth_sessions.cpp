/*
 * Keeps browser sessions in memory and mirrors them to one JSON file. configure loads and checks
 * that file as a whole; issue and revoke then build a new list of entries and hand it to _save,
 * which writes the file before replacing the list in memory. valid only reads, finding the entry
 * through an index keyed by the token's digest. The list, the index and the path change together
 * under _lock, and the index points into entries that the list keeps alive.
 */
#include "security/auth_sessions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <iostream>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "common/digest.h"
#include "common/errors.h"
#include "common/random.h"
#include "common/text.h"

namespace corvale::security {

namespace {

// Why a sessions file could not be used: the short kind shown in the warning line.
struct _LoadFailure {
  std::string kind;
};

bool _known_scope(std::string_view scope) {
  return std::find(AuthSessions::SCOPES.begin(), AuthSessions::SCOPES.end(), scope) != AuthSessions::SCOPES.end();
}

std::string _os_error_kind(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return "PermissionError";
    case EISDIR: return "IsADirectoryError";
    case ENOTDIR: return "NotADirectoryError";
    default: return "OSError";
  }
}

// The file's text, or nullopt when it does not exist. Throws _LoadFailure for every other problem.
std::optional<std::string> _read_sessions_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw _LoadFailure{_os_error_kind(errno)};
  }
  // Closes the descriptor on every way out, including the throws below.
  struct _Closer {
    int fd;
    ~_Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw _LoadFailure{_os_error_kind(errno)};
  if (S_ISDIR(info.st_mode)) throw _LoadFailure{"IsADirectoryError"};
  // The size is tested here to refuse a large file before reading it, and again in the loop
  // because the file may grow meanwhile or not report its real length.
  if (static_cast<std::uintmax_t>(info.st_size) > AuthSessions::MAX_FILE_BYTES) throw _LoadFailure{"ValueError"};
  std::string text;
  char chunk[65536];
  while (true) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw _LoadFailure{_os_error_kind(errno)};
    }
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    if (text.size() > AuthSessions::MAX_FILE_BYTES) throw _LoadFailure{"ValueError"};
  }
  return text;
}

// The name must have 64 characters, the length of a SHA-256 digest in hexadecimal. The checks on
// scope, credential and expiry let later code read these members without testing their types
// again.
bool _valid_record(const std::string& name, const Json& record) {
  if (code_point_count(name) != 64) return false;
  if (!record.is_object()) return false;
  const Json& scope = member(record, "scope");
  if (!scope.is_string() || !_known_scope(scope.get_ref<const std::string&>())) return false;
  if (!member(record, "credential").is_string()) return false;
  const Json& expires = member(record, "expires");
  if (!expires.is_number()) return false;
  return std::isfinite(expires.get<double>());
}

// All or nothing: one bad record or more than MAX_SESSIONS members rejects the whole file, and
// configure then moves it aside.
Json _parse_sessions(const std::string& text) {
  if (!valid_utf8(text)) throw _LoadFailure{"UnicodeDecodeError"};
  JsonLoadResult loaded = json_loads(text, {.refuse_huge_integers = true});
  if (!loaded.value) {
    if (loaded.error.starts_with(JSON_HUGE_INTEGER)) throw _LoadFailure{"OverflowError"};
    throw _LoadFailure{loaded.error.find("too deep") != std::string::npos ? "RecursionError" : "JSONDecodeError"};
  }
  Json& value = *loaded.value;
  if (!value.is_object() || value.size() > AuthSessions::MAX_SESSIONS) throw _LoadFailure{"ValueError"};
  for (auto& [name, record] : value.items())
    if (!_valid_record(name, record)) throw _LoadFailure{"ValueError"};
  return std::move(value);
}

// Only for records that passed _valid_record or were built by issue.
double _expires(const Json& record) { return record["expires"].get<double>(); }

// One ASCII line: ", " between members and ": " after names, no final line break.
std::string _file_text(const std::vector<std::pair<const std::string*, const Json*>>& members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) text += ", ";
    text += json_dumps(Json(*members[i].first), {.ascii = true});
    text += ": ";
    text += json_dumps(*members[i].second, {.ascii = true});
  }
  return text + "}";
}

}  // namespace

std::string AuthSessions::_digest(std::string_view value) { return sha256_hex(value); }

// The path is made absolute so that a later change of working directory cannot redirect the saves.
// Sessions from an earlier call are dropped before the file is read.
void AuthSessions::configure(const std::filesystem::path& path) {
  std::lock_guard guard(_lock);
  _path = std::filesystem::absolute(path);
  _sessions.clear();
  _index.clear();
  Json records = Json::object();
  try {
    std::optional<std::string> text = _read_sessions_file(*_path);
    if (text) records = _parse_sessions(*text);
  } catch (const _LoadFailure& failure) {
    // The random suffix keeps a second bad file from replacing an earlier backup. After a
    // successful rename _path stays set, so the next save creates a new file in the old place.
    std::string backup = _path->string() + ".invalid-" + random_hex(16);
    std::error_code renamed;
    std::filesystem::rename(*_path, backup, renamed);
    std::string detail;
    if (!renamed) {
      detail = "Original file kept at " + backup + ".";
    } else {
      // Nothing may overwrite a file we could not read: sessions stay in memory from now on.
      _path.reset();
      detail = "Original file kept in place; new sessions last until restart.";
    }
    std::cout << "[Warning] Browser sessions could not be loaded (" << failure.kind << "). Sign in again. " << detail
              << std::endl;
    return;
  }
  for (auto& [key, record] : records.items()) {
    double expires = _expires(record);
    // Expired records are left out of memory only; they leave the file at the next save.
    if (expires > Clock::wall()) {
      _sessions.push_back(std::make_shared<const Entry>(Entry{key, std::move(record), expires}));
    }
  }
  _reindex();
}

// The index holds raw pointers and views of the entries' keys, so it must be rebuilt whenever
// entries leave _sessions, before the lock is released.
void AuthSessions::_reindex() {
  _index.clear();
  for (const auto& entry : _sessions) _index[entry->key] = entry.get();
}

AuthSessions::Records AuthSessions::_live(double now) const {
  Records live;
  // One place more than needed, for the entry that issue appends.
  live.reserve(_sessions.size() + 1);
  for (const auto& entry : _sessions)
    if (entry->expires > now) live.push_back(entry);
  return live;
}

std::string AuthSessions::issue(std::string_view scope, std::string_view credential, double max_age) {
  if (credential.empty() || !_known_scope(scope)) throw ValueError("Missing session credentials");
  std::lock_guard guard(_lock);
  double now = Clock::wall();
  // Expired sessions are removed before the limit is tested, so they take no room: with 4096 still
  // live the next issue throws.
  Records records = _live(now);
  if (records.size() >= MAX_SESSIONS) throw ValueError("Too many active sessions");
  std::string token = base64_url_encode(random_bytes(32));
  // Fractions are cut and the result is at least one second: 90.9 gives 90, while 0.5, a negative
  // age or NaN gives 1.
  double lifetime = std::isfinite(max_age) ? std::max(1.0, std::trunc(max_age)) : 1.0;
  double expires = now + lifetime;
  records.push_back(std::make_shared<const Entry>(
      Entry{_digest(token),
            Json{{"scope", std::string(scope)}, {"credential", _digest(credential)}, {"expires", expires}}, expires}));
  // Saving comes before the token is returned; if the write throws, the list in memory is
  // unchanged and the caller gets no token.
  _save(std::move(records));
  return token;
}

bool AuthSessions::valid(std::string_view token, std::string_view scope, std::string_view credential) {
  // Overlong tokens are turned away before the cost of hashing. An issued token encodes 32 bytes,
  // at most 44 characters, and stays well below 128.
  if (token.empty() || credential.empty() || code_point_count(token) > 128) return false;
  std::string key = _digest(token);
  std::string expected = _digest(credential);
  std::lock_guard guard(_lock);
  auto found = _index.find(key);
  if (found == _index.end()) return false;
  const Entry& entry = *found->second;
  // The scope must match exactly, so an "admin" session does not pass for "music".
  if (entry.record["scope"].get_ref<const std::string&>() != scope) return false;
  // An expired entry is refused but stays in the store until issue or revoke drops it.
  if (!(entry.expires > Clock::wall())) return false;
  const std::string& bound = entry.record["credential"].get_ref<const std::string&>();
  // Comparing with the digest of the credential in force now means that changing a password
  // invalidates the sessions issued under the old one, with no call to revoke. CRYPTO_memcmp needs
  // equal lengths, and a record loaded from the file may hold a string of another length, hence
  // the size test first.
  return bound.size() == expected.size() && CRYPTO_memcmp(bound.data(), expected.data(), bound.size()) == 0;
}

void AuthSessions::revoke(const std::vector<std::string>& tokens) {
  std::lock_guard guard(_lock);
  std::vector<std::string> digests;
  for (const std::string& token : tokens)
    if (!token.empty()) digests.push_back(_digest(token));
  Records records;
  for (const auto& entry : _sessions) {
    if (std::find(digests.begin(), digests.end(), entry->key) != digests.end()) continue;
    if (entry->expires > Clock::wall()) records.push_back(entry);
  }
  // The new list is only ever the old one with entries removed, so equal sizes mean that nothing
  // changed and no write is needed.
  if (records.size() != _sessions.size()) _save(std::move(records));
}

// The caller holds _lock. The file is written first, so a throw leaves list and index as they
// were. Without a path, the sessions live in memory only.
void AuthSessions::_save(Records records) {
  if (_path) {
    std::vector<std::pair<const std::string*, const Json*>> members;
    members.reserve(records.size());
    for (const auto& entry : records) members.emplace_back(&entry->key, &entry->record);
    write_file_atomic(*_path, _file_text(members), PRIVATE_FILE_MODE);
  }
  // Most changes only add a session at the end: index just that one.
  bool appended = records.size() == _sessions.size() + 1 &&
                  std::equal(_sessions.begin(), _sessions.end(), records.begin());
  // Entries are compared by pointer above. Three live sessions plus a new one is an append; if one
  // of the three had expired, the new list also has three and the index is rebuilt. The move must
  // come first, because the index line reads the new last entry. Existing views survive it, since
  // the entries themselves stay where they are on the heap.
  _sessions = std::move(records);
  if (appended) _index[_sessions.back()->key] = _sessions.back().get();
  else _reindex();
}

std::optional<std::filesystem::path> AuthSessions::path() {
  std::lock_guard guard(_lock);
  return _path;
}

std::size_t AuthSessions::size() {
  std::lock_guard guard(_lock);
  return _sessions.size();
}

}  // namespace corvale::security

#pragma once
// The browser sessions of one instance: random tokens handed to browsers in cookies, stored
// only as their digests together with a scope, the digest of the credential in force when
// they were issued, and an expiry. The sessions file lets logins survive a restart.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace corvale::security {

class AuthSessions {
 public:
  static constexpr std::array<std::string_view, 6> SCOPES{"access", "display", "admin", "music", "intercom", "screen"};
  static constexpr std::size_t MAX_SESSIONS = 4096;
  static constexpr std::uintmax_t MAX_FILE_BYTES = 4194304;

  // Sets the sessions file and loads it. A missing file is a first start; an unreadable or
  // invalid one is moved aside with one warning line, and the store starts empty.
  void configure(const std::filesystem::path& path);
  // A new session, persisted before the token is returned. Throws ValueError "Missing session
  // credentials" or "Too many active sessions", or the write failure; nothing changes then.
  std::string issue(std::string_view scope, std::string_view credential, double max_age);
  bool valid(std::string_view token, std::string_view scope, std::string_view credential);
  // Ends the sessions of the given tokens (empty ones skipped) and drops expired ones; the
  // file is rewritten before returning when anything changed. Write failures reach the caller.
  void revoke(const std::vector<std::string>& tokens);

  static std::string _digest(std::string_view value);

  // What the store holds now (for the start-up report and tests).
  std::optional<std::filesystem::path> path();
  std::size_t size();

 private:
  // One stored session: its key (the token's digest), the record as stored (further members of a
  // loaded record are kept) and its expiry.
  struct Entry {
    std::string key;
    Json record;
    double expires;
  };
  using Records = std::vector<std::shared_ptr<const Entry>>;  // shared: a change copies pointers only
  void _save(Records records);
  void _reindex();
  Records _live(double now) const;

  std::recursive_mutex _lock;
  std::optional<std::filesystem::path> _path;
  // In insertion order, with an index for look-ups; replaced whole at every change.
  Records _sessions;
  std::unordered_map<std::string_view, const Entry*> _index;  // views into the entries
};

// The one session store of the process; the start-up configures it once.
inline AuthSessions AUTH_SESSIONS;

}  // namespace corvale::security

#pragma once
// What a password that has matched its stored digest costs the next time. The slow digest is
// made once; then only a keyed fast digest of the password (HMAC-SHA256 under a key drawn at
// start, never stored) is kept in memory beside the stored digest it matched, and the same
// password again, on a later request or at a stream's re-check, costs a comparison. A password
// that has not matched pays the slow digest every time, so guessing gets no cheaper.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace corvale::security {

class MatchedPasswords {
 public:
  MatchedPasswords();
  // Whether `password` is the one `stored` was made from, as _verify_password answers. Each
  // `role` remembers the one password that last matched its digest and forgets it as soon as
  // it is asked against another digest: a password changed or reset never leaves a stale match.
  bool matches(std::string_view role, std::string_view password, const std::string& stored);

 private:
  struct Match {
    std::string stored;  // the digest the password matched
    std::string mac;     // the keyed fast digest of that password
  };
  const std::string key_;
  std::mutex lock_;  // leaf: held only to read or replace one role's match
  std::map<std::string, Match, std::less<>> matches_;
};

// The access and display passwords, by their field names in the network settings.
inline MatchedPasswords MATCHED_PASSWORDS;

}  // namespace corvale::security

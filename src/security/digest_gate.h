#pragma once
// The slow digests of the passwords (PBKDF2-HMAC-SHA256), a new one and a check alike, each about
// a tenth of a second of a core. At most a few run at once for the whole process, whoever asks,
// so that guesses sent from any number of addresses never take more than that share of the
// cores; the others wait their turn, in the order they asked, on a condition variable. A digest
// of the same password and salt that is already being made is awaited instead of being made
// again: displays that open together on one password pay for one. Nothing outlives its
// derivation, so a wrong password is paid for again by every later try.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace corvale::security {

class DigestGate {
 public:
  // The raw digest of `password` with `salt`.
  using Derive = std::function<std::string(std::string_view password, std::string_view salt)>;

  // PBKDF2 at the process's iterations, as many at once as the cores allow (digest_gate.cpp).
  DigestGate();
  DigestGate(int places, Derive derive);

  // What the caller that made a digest does with it before anyone else may ask for it again.
  using Settle = std::function<void(const std::string& digest)>;

  // derive(password, salt), once a place is free; or the result (or the exception) of the same
  // derivation already under way. When this call makes the digest, `settle` runs with it while
  // the derivation still stands, so a check that comes meanwhile waits for it: what it keeps is
  // there for every check that comes after.
  std::string derive(std::string_view password, std::string_view salt, const Settle& settle = {});
  int places() const { return places_; }
  // The process stops: a derivation that has not started, and every later one, fails with
  // std::runtime_error, so that no request waits for a place that its server no longer has.
  void close();

  // Waits until `count` calls of derive are under way, deriving or waiting; false when `seconds`
  // passed first.
  bool wait_for_callers_for_tests(int count, double seconds);
  // Every derivation from now on; returns the one before.
  Derive replace_derivation_for_tests(Derive derive);

 private:
  struct _Flight {
    bool done = false;
    std::string digest;
    std::exception_ptr failure;
  };

  const int places_;
  // Keys the derivations under way by a keyed fast digest of the password (drawn at start,
  // never stored), so that the table holds no password itself.
  const std::string key_;
  std::mutex lock_;  // leaf: never held while a digest is made
  std::condition_variable changed_;  // a derivation started or ended
  std::condition_variable arrived_;  // a call began, for the tests
  Derive derive_;
  int callers_ = 0;
  int running_ = 0;
  bool closed_ = false;
  std::uint64_t queued_ = 0;   // turns handed out
  std::uint64_t started_ = 0;  // turns that have started
  std::map<std::string, std::shared_ptr<_Flight>, std::less<>> flights_;  // salt + keyed digest
};

// Never destroyed: a worker may still be checking a password while the process ends.
inline DigestGate& DIGEST_GATE = *new DigestGate();

}  // namespace corvale::security

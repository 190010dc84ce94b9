#pragma once
// The slow digests of a gate, made by a stand-in that the test holds: it counts the derivations
// and how many run at once, and lets each one go on to the gate's own derivation only once the
// test has released them all. Header-only.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "security/digest_gate.h"

namespace corvale::testing {

class HeldDigests {
 public:
  explicit HeldDigests(security::DigestGate& gate = security::DIGEST_GATE) : gate_(gate) {
    own_ = gate_.replace_derivation_for_tests([this](std::string_view password, std::string_view salt) {
      {
        std::unique_lock guard(lock_);
        ++derivations_;
        peak_ = std::max(peak_, ++running_);
        changed_.notify_all();
        changed_.wait(guard, [&] { return released_; });
      }
      // Done, also when the gate's own derivation throws.
      struct Leave {
        HeldDigests& held;
        ~Leave() {
          std::lock_guard guard(held.lock_);
          --held.running_;
        }
      } leave{*this};
      return own_(password, salt);
    });
  }
  // The threads that asked for digests have ended by now.
  ~HeldDigests() { gate_.replace_derivation_for_tests(own_); }
  HeldDigests(const HeldDigests&) = delete;
  HeldDigests& operator=(const HeldDigests&) = delete;

  void release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until `count` derivations are held at once; false when `seconds` passed first.
  bool wait_running(int count, double seconds) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return running_ >= count; });
  }
  int running() {
    std::lock_guard guard(lock_);
    return running_;
  }
  int peak() {
    std::lock_guard guard(lock_);
    return peak_;
  }
  int derivations() {
    std::lock_guard guard(lock_);
    return derivations_;
  }

 private:
  security::DigestGate& gate_;
  security::DigestGate::Derive own_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool released_ = false;
  int running_ = 0;
  int peak_ = 0;
  int derivations_ = 0;
};

}  // namespace corvale::testing

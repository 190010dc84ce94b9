#include "security/digest_gate.h"

#include <openssl/evp.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/digest.h"
#include "common/random.h"
#include "core/limits.h"

namespace corvale::security {

namespace {

std::string _pbkdf2(std::string_view password, std::string_view salt) {
  std::string out(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        PASSWORD_HASH_ITERATIONS, EVP_sha256(), static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("password digest failed");
  return out;
}

// The cores this process may run on: a server pinned to some of the computer's cores counts
// only those.
unsigned _usable_cores() {
#ifdef __linux__
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<unsigned>(CPU_COUNT(&cores));
#endif
  return std::thread::hardware_concurrency();
}

// A third of the cores, one at least and two at most: whatever guesses come in, two thirds of the
// cores (on two cores or fewer, all but one) stay for the consoles, the projection and every
// other request. One place checks about seven passwords a second and two about fifteen, more
// than a church's own logins ever need; displays that open together on one password share its
// digest.
int _digest_places(unsigned cores) { return static_cast<int>(std::clamp(cores / 3, 1u, 2u)); }

}  // namespace

DigestGate::DigestGate() : DigestGate(_digest_places(_usable_cores()), _pbkdf2) {}

DigestGate::DigestGate(int places, Derive derive)
    : places_(places), key_(random_bytes(32)), derive_(std::move(derive)) {}

std::string DigestGate::derive(std::string_view password, std::string_view salt, const Settle& settle) {
  // The keyed digest has a fixed length, so salt and password are told apart in the name.
  std::string name = std::string(salt) + hmac_sha256(key_, password);
  std::unique_lock guard(lock_);
  ++callers_;
  arrived_.notify_all();
  auto [at, fresh] = flights_.try_emplace(name);
  if (fresh) at->second = std::make_shared<_Flight>();
  std::shared_ptr<_Flight> flight = at->second;
  if (fresh) {
    std::uint64_t turn = queued_++;
    changed_.wait(guard, [&] { return closed_ || (started_ == turn && running_ < places_); });
    if (closed_) {
      flight->failure = std::make_exception_ptr(std::runtime_error("the server is stopping"));
      flight->done = true;
      flights_.erase(name);
      --callers_;
      changed_.notify_all();
      std::rethrow_exception(flight->failure);
    }
    ++started_;
    ++running_;
    Derive made = derive_;
    changed_.notify_all();  // the next turn may start too, when a place is left
    guard.unlock();
    try {
      flight->digest = made(password, salt);
      if (settle) settle(flight->digest);
    } catch (...) {
      flight->failure = std::current_exception();
    }
    guard.lock();
    --running_;
    flight->done = true;
    flights_.erase(name);
    changed_.notify_all();
  } else {
    changed_.wait(guard, [&] { return flight->done; });
  }
  --callers_;
  if (flight->failure) std::rethrow_exception(flight->failure);
  return flight->digest;
}

void DigestGate::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool DigestGate::wait_for_callers_for_tests(int count, double seconds) {
  std::unique_lock guard(lock_);
  return arrived_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return callers_ >= count; });
}

DigestGate::Derive DigestGate::replace_derivation_for_tests(Derive derive) {
  std::lock_guard guard(lock_);
  std::swap(derive_, derive);
  return derive;
}

}  // namespace corvale::security

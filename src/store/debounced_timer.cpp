#include "store/debounced_timer.h"

#include <algorithm>
#include <chrono>

#include "common/clock.h"

namespace corvale::store {

namespace {

// The longest single wait: a moved clock (a test's, or a changed system time) is noticed soon.
constexpr double _MAX_WAIT_SECONDS = 1.0;

}  // namespace

double PostponeBound::due(double now, double delay) {
  if (!first_unserved_) first_unserved_ = now;
  return std::min(now + (delay > 0 ? delay : 0.0), *first_unserved_ + MAX_SAVE_POSTPONE_SECONDS);
}

DebouncedTimer::DebouncedTimer(std::function<void()> action) : action_(std::move(action)) {}

DebouncedTimer::~DebouncedTimer() { stop(); }

void DebouncedTimer::schedule(double delay) {
  {
    std::lock_guard guard(lock_);
    if (stopping_) return;
    due_ = bound_.due(Clock::monotonic(), delay);
    pending_ = true;
    if (!worker_.joinable()) worker_ = std::thread([this] { _run(); });
  }
  changed_.notify_all();
}

bool DebouncedTimer::cancel() {
  std::lock_guard guard(lock_);
  bool was_pending = pending_;
  pending_ = false;
  bound_.served();
  return was_pending;
}

void DebouncedTimer::cancel_and_wait() {
  std::unique_lock guard(lock_);
  pending_ = false;
  bound_.served();
  changed_.wait(guard, [this] { return !running_; });
}

bool DebouncedTimer::pending() {
  std::lock_guard guard(lock_);
  return pending_;
}

void DebouncedTimer::wake() { changed_.notify_all(); }

void DebouncedTimer::stop() {
  std::thread worker;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    pending_ = false;
    bound_.served();
    worker = std::move(worker_);
  }
  changed_.notify_all();
  if (worker.joinable()) worker.join();
}

void DebouncedTimer::_run() {
  std::unique_lock guard(lock_);
  while (!stopping_) {
    if (!pending_) {
      changed_.wait(guard);
      continue;
    }
    double remaining = due_ - Clock::monotonic();
    if (remaining > 0) {
      changed_.wait_for(guard, std::chrono::duration<double>(std::min(remaining, _MAX_WAIT_SECONDS)));
      continue;
    }
    pending_ = false;
    running_ = true;
    bound_.served();
    guard.unlock();
    // The action runs without the timer's lock, so a new request during it is kept for later.
    try {
      action_();
    } catch (...) {
      // A delayed action reports its own failures; one that escapes must not end the process.
    }
    guard.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace corvale::store

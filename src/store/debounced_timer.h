#pragma once
// A one-shot delayed action where the last request wins: every schedule() replaces the pending
// run, so a burst of requests leads to one run after the last of them, but never later than
// MAX_SAVE_POSTPONE_SECONDS after the first request not yet served. One worker thread serves
// all requests (started on first use); it waits on the monotonic clock seam and can be cancelled.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace corvale::store {

// Steady changes keep restarting a debounced save's wait; without a bound an operator who never
// pauses for long would never have a change on disk, and a crash would lose all of them.
inline constexpr double MAX_SAVE_POSTPONE_SECONDS = 5.0;

// The due time of a debounced run: `delay` after the latest request, but at most
// MAX_SAVE_POSTPONE_SECONDS after the first request not yet served. Kept under its timer's lock.
class PostponeBound {
 public:
  // The due time of a request made at `now`.
  double due(double now, double delay);
  // The run that serves the pending requests has started, or they were dropped.
  void served() { first_unserved_.reset(); }

 private:
  std::optional<double> first_unserved_;
};

class DebouncedTimer {
 public:
  explicit DebouncedTimer(std::function<void()> action);
  ~DebouncedTimer();
  DebouncedTimer(const DebouncedTimer&) = delete;
  DebouncedTimer& operator=(const DebouncedTimer&) = delete;

  // Runs the action `delay` seconds from now instead of at any earlier planned time, within
  // the postpone bound.
  void schedule(double delay);
  // Drops the pending run; a run already under way completes. True when one was pending.
  bool cancel();
  bool pending();
  // Drops the pending run and waits until a run under way has completed.
  void cancel_and_wait();
  // Ends the worker without running a pending action; later schedule() calls do nothing.
  void stop();
  // Makes the worker look at the clock again (tests that move a fake clock call it).
  void wake();

 private:
  void _run();

  std::function<void()> action_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::thread worker_;
  bool pending_ = false;
  bool running_ = false;
  bool stopping_ = false;
  double due_ = 0.0;
  PostponeBound bound_;
};

}  // namespace corvale::store

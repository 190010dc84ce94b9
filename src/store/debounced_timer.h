#pragma once
// A one-shot delayed action where the last request wins: every schedule() replaces the pending
// run, so a burst of requests leads to one run after the last of them. One worker thread serves
// all requests (started on first use); it waits on the monotonic clock seam and can be cancelled.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace corvale::store {

class DebouncedTimer {
 public:
  explicit DebouncedTimer(std::function<void()> action);
  ~DebouncedTimer();
  DebouncedTimer(const DebouncedTimer&) = delete;
  DebouncedTimer& operator=(const DebouncedTimer&) = delete;

  // Runs the action `delay` seconds from now instead of at any earlier planned time.
  void schedule(double delay);
  // Drops the pending run; a run already under way completes. True when one was pending.
  bool cancel();
  bool pending();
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
  bool stopping_ = false;
  double due_ = 0.0;
};

}  // namespace corvale::store

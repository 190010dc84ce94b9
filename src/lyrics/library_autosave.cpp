/*
 * Delays library writes so that a run of requests ends in one file write. A request raises the
 * shared generation, sets the due time and wakes a worker thread; the worker sleeps until then,
 * notes the generation, releases the lock and writes. A flush raises the generation too, so a
 * fired timer that has not passed its check steps aside. Timer state and the failure flag are
 * guarded by _LYRICS_LIBRARY_SAVE_LOCK, which this code does not hold during a write.
 */
#include "lyrics/library_autosave.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <thread>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "lyrics/library_file.h"
#include "lyrics/library_services.h"
#include "store/debounced_timer.h"
#include "store/setting_normalizers.h"
#include "store/settings_save.h"

namespace corvale::lyrics {

namespace {

// The one pending save and the thread that runs it, guarded by _LYRICS_LIBRARY_SAVE_LOCK. It is
// never destroyed, so a process that ends without the shutdown never meets a joinable thread.
struct _SaveTimer {
  // Wakes the worker and the idle wait of the tests alike, so it is signalled with notify_all.
  std::condition_variable changed;
  std::thread worker;
  bool pending = false;
  double due = 0.0;
  store::PostponeBound bound;
  long long generation = 0;  // the generation the pending timer carries
  bool writing = false;
  bool stopped = false;
  std::function<void()> fired_hook;  // tests only
};

_SaveTimer& _timer() {
  static _SaveTimer* timer = new _SaveTimer();
  return *timer;
}

// A missing setting counts as on, as does a configuration that is not an object.
bool _autosave_enabled() {
  std::lock_guard guard(CONFIG_LOCK);
  return !CONFIG.is_object() || !CONFIG.contains("autoSaveLyricsLibrary") || truthy(CONFIG["autoSaveLyricsLibrary"]);
}

void _run_timer() {
  _SaveTimer& timer = _timer();
  std::unique_lock guard(_LYRICS_LIBRARY_SAVE_LOCK);
  while (!timer.stopped) {
    if (!timer.pending) {
      timer.changed.wait(guard);
      continue;
    }
    const double remaining = timer.due - Clock::monotonic();
    if (remaining > 0) {
      // After a wake the loop reads due again, so a request that moved it later just leads to
      // another sleep.
      timer.changed.wait_for(guard, std::chrono::duration<double>(remaining));
      continue;
    }
    // Copied before unlocking: a request during the write raises the shared number, and this copy
    // still tells which request the write belongs to.
    const long long generation = timer.generation;
    timer.pending = false;  // this timer has fired
    timer.writing = true;
    const std::function<void()> fired_hook = timer.fired_hook;
    guard.unlock();
    if (fired_hook) fired_hook();
    try {
      _save_lyrics_library_safely(generation);
    } catch (const std::exception& failure) {
      // A timer's write never raises; anything else escaping must not end the thread.
      std::cout << "[Error] Unexpected lyrics library save failure (" << failure.what() << ")." << std::endl;
    }
    guard.lock();
    timer.writing = false;
    timer.changed.notify_all();
  }
}

}  // namespace

void schedule_lyrics_library_save(double delay) {
  if (!_autosave_enabled()) return;
  _SaveTimer& timer = _timer();
  std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
  if (_LYRICS_LIBRARY_AUTOSAVE_BLOCKED || timer.stopped) return;
  timer.generation = ++_LYRICS_LIBRARY_SAVE_GENERATION;
  timer.pending = true;
  timer.due = timer.bound.due(Clock::monotonic(), delay);
  // The first request after a stop starts a thread again, since the stop moves the old thread
  // object out. The new thread waits until the lock held here is released.
  if (!timer.worker.joinable()) timer.worker = std::thread(_run_timer);
  timer.changed.notify_all();
}

std::optional<bool> _save_lyrics_library_safely(std::optional<long long> generation, bool raise_errors) {
  if (generation) {
    std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
    // A request that came in after this timer fired has taken over. The changes this timer
    // leaves unwritten keep the postpone bound they started, so the newer timer is due when
    // they are; only a write that goes ahead starts the bound again.
    if (*generation != _LYRICS_LIBRARY_SAVE_GENERATION) return std::nullopt;
    _timer().bound.served();
  }
  if (!_autosave_enabled() || lyrics_library_autosave_blocked()) return std::nullopt;
  // The exception is held back until the flag is updated and the consoles are told; rethrowing
  // sooner would leave the flag showing the earlier outcome.
  std::exception_ptr failure;
  try {
    save_lyrics_library_file();
  } catch (...) {
    failure = std::current_exception();
    std::cout << "[Warning] Failed to auto-save the hymn library (" << store::failure_type_name(failure) << ")." << std::endl;
  }
  const bool failed = static_cast<bool>(failure);
  bool changed;
  {
    std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
    changed = _LYRICS_LIBRARY_SAVE_FAILED != failed;
    _LYRICS_LIBRARY_SAVE_FAILED = failed;
  }
  if (changed) broadcast_lyrics_change(false);
  if (failure && raise_errors) std::rethrow_exception(failure);
  return !failed;
}

std::optional<bool> flush_lyrics_library_save(bool raise_errors) {
  {
    std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
    // A timer's write already past its generation check may still run beside this one; the copy
    // numbers kept in library_file.cpp stop its older copy from replacing a newer one.
    ++_LYRICS_LIBRARY_SAVE_GENERATION;
    _timer().pending = false;
    _timer().bound.served();
  }
  return _save_lyrics_library_safely(std::nullopt, raise_errors);
}

bool lyrics_library_save_failed() {
  std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
  return _LYRICS_LIBRARY_SAVE_FAILED;
}

LyricsSaveRetryReply retry_lyrics_library_save() {
  // Without this check a retry would report success with nothing written, as the flush then
  // returns none without raising.
  if (!_autosave_enabled() || lyrics_library_autosave_blocked())
    return {409, Json{{"ok", false}, {"error", "请先在设置中启用歌单库自动保存"}}};
  try {
    flush_lyrics_library_save(true);
  } catch (const std::exception&) {
    return {500, Json{{"ok", false}, {"error", disk_write_failure_message(LYRICS_SAVE_FAILED)}}};
  }
  return {200, Json{{"ok", true}}};
}

void install_lyrics_library_flush() {
  store::set_lyrics_library_flush([](bool raise_errors) { flush_lyrics_library_save(raise_errors); });
}

// This just lets requests in again; the thread itself starts in schedule_lyrics_library_save.
void start_lyrics_library_save_thread() {
  std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
  _timer().stopped = false;
}

void stop_lyrics_library_save_thread() {
  _SaveTimer& timer = _timer();
  std::thread worker;
  {
    std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
    timer.stopped = true;
    timer.pending = false;
    timer.bound.served();
    // The thread is moved out here and joined after the lock is released, because the worker needs
    // that lock to leave its loop. A write in progress is waited for.
    worker = std::move(timer.worker);
    timer.changed.notify_all();
  }
  if (worker.joinable()) worker.join();
}

void set_lyrics_library_save_fired_hook_for_tests(std::function<void()> hook) {
  std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
  _timer().fired_hook = std::move(hook);
}

void wake_lyrics_library_save_thread_for_tests() {
  std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
  _timer().changed.notify_all();
}

void wait_lyrics_library_save_idle_for_tests() {
  _SaveTimer& timer = _timer();
  std::unique_lock guard(_LYRICS_LIBRARY_SAVE_LOCK);
  timer.changed.notify_all();
  timer.changed.wait(guard, [&] {
    // A save that is pending but not yet due does not hold up the wait.
    const bool due = timer.pending && timer.due <= Clock::monotonic() && timer.worker.joinable();
    return timer.stopped || (!timer.writing && !due);
  });
}

bool lyrics_library_save_pending_for_tests() {
  std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
  return _timer().pending;
}

}  // namespace corvale::lyrics

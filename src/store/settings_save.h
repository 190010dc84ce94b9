#pragma once
// Writing STORE and CONFIG to the settings file: at once (save_data), a short time after the
// last of a burst of changes (schedule_save), or at once with the lyrics library (flush_save).
// Saves are serialised on SAVE_IO_LOCK so that an older copy can never land after a newer one.
// A thread that holds STORE_LOCK, CONFIG_LOCK or SAVE_IO_LOCK must not start a save.
#include <functional>
#include <stdexcept>

#include "common/json.h"

namespace corvale::store {

inline constexpr double DEFAULT_SAVE_DELAY = 0.8;

// The refusal after a failed load: "Settings loading failed; original file is protected".
class SettingsSaveRefused : public std::runtime_error {
 public:
  SettingsSaveRefused();
};

// True when the file was written or there is no DATA_PATH. On failure prints
// "  [Warning] Failed to save favorites/settings (<type>)." and returns false, or rethrows
// after the warning when `raise_errors` is set.
bool save_data(bool raise_errors = false);
// Whether a failure that save_data(true) passed on is one of its own (a file-system error, a
// refused value or the refusal after a failed load) rather than a fault of the program: the
// settings routes answer those with "saveFailed" and put their section back.
bool save_failure_expected(const std::exception& failure);

// Removes "<settings file>.tmp" that a save cut short left behind; the start-up calls it before
// any save.
void remove_interrupted_settings_write();

// Replaces any pending delayed save by one `delay` seconds from now.
void schedule_save(double delay = DEFAULT_SAVE_DELAY);
// Cancels the pending delayed save, saves at once, then flushes the lyrics library. With
// `raise_errors` a failed settings save passes on and the library flush does not run.
void flush_save(bool raise_errors = false);
// Whether a delayed save is waiting.
bool save_pending();
// Ends the delayed-save thread; the shutdown calls it after its final flush_save.
void stop_save_timer();
// Makes the delayed-save thread look at the clock again (tests that move a fake clock).
void wake_save_timer_for_tests();

// The lyrics library's own flush (argument: raise_errors), installed by the library at start-up.
void set_lyrics_library_flush(std::function<void(bool raise_errors)> flush);

// The type name printed in the save warning for a failure.
std::string failure_type_name(const std::exception_ptr& failure);

}  // namespace corvale::store

#pragma once
// The library autosave: every change asks for a save, requests less than 0.8 s apart collapse
// into one write on the save thread 0.8 s after the last one (but at most 5 s after the first
// change not yet written, so steady editing still reaches the disk), a flush writes at once,
// and the outcome of the last automatic write is kept in a flag the consoles show
// ("lyricsSaveFailed").
// Nothing is written while "autoSaveLyricsLibrary" is off or a failed load blocks the autosave.
#include <functional>
#include <optional>
#include <string_view>

#include "core/records.h"

namespace corvale::lyrics {

inline constexpr double LYRICS_LIBRARY_SAVE_DELAY = 0.8;
inline constexpr std::string_view LYRICS_SAVE_FAILED = "歌单保存失败";

// Replaces any pending save by one `delay` seconds from now, within the postpone bound; writes
// nothing itself.
void schedule_lyrics_library_save(double delay = LYRICS_LIBRARY_SAVE_DELAY);
// One automatic write: true after a successful write, false after a failed one (raised instead
// when `raise_errors`), none when a newer request superseded `generation` or saving is off or
// blocked. Prints the warning line after a failure and broadcasts to the consoles when the
// failure flag changes. The caller holds no lock.
std::optional<bool> _save_lyrics_library_safely(std::optional<long long> generation = std::nullopt,
                                                bool raise_errors = false);
// Cancels the pending save and writes at once (the settings flush ends with it).
std::optional<bool> flush_lyrics_library_save(bool raise_errors = false);
// The failure flag, read under its lock, for the console snapshot.
bool lyrics_library_save_failed();

// The console's retry of a failed save ("/api/lyrics/save-retry"); the reply operation adds
// "lyricsRev".
struct LyricsSaveRetryReply {
  int status = 200;
  Json body;
};
LyricsSaveRetryReply retry_lyrics_library_save();

// Makes the settings flush (store::flush_save) end with the library flush; the start-up calls it.
void install_lyrics_library_flush();

// The save thread starts with the first request. The shutdown stops it after its final flush;
// requests made after that are ignored until it is started again.
void start_lyrics_library_save_thread();
void stop_lyrics_library_save_thread();
// Runs `hook` on the save thread each time a timer fires, before its write checks whether a newer
// request has taken over (tests make a change arrive right then); an empty function removes it.
void set_lyrics_library_save_fired_hook_for_tests(std::function<void()> hook);
// Makes the save thread look at the clock again (tests that move a fake clock call it).
void wake_lyrics_library_save_thread_for_tests();
// Waits until no save is due at the current clock and none is being written.
void wait_lyrics_library_save_idle_for_tests();
bool lyrics_library_save_pending_for_tests();

}  // namespace corvale::lyrics

#pragma once
// The lyrics output over fresh process records: the real markup, library and synchronisation,
// a gallery media view that marks every image available, no saving, and a recorder of the
// display-window calls.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/load_phase.h"
#include "core/state_access.h"
#include "core/records.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_services.h"
#include "lyrics/library_state.h"
#include "projection/lyrics_output_link.h"
#include "projection/lyrics_output_sync.h"
#include "projection/lyrics_preview.h"
#include "projection/snapshots.h"
#include "windows/display_control.h"

namespace corvale::projection::testing {

using lyrics::testing::divider_item;
using lyrics::testing::records;
using lyrics::testing::sermon_item;
using lyrics::testing::text_item;

// The real lyrics output over the current process records, for fixtures that set up the rest
// of the program themselves; `window_calls` counts the display-window calls.
inline void install_real_lyrics_output(std::atomic<int>& window_calls) {
  lyrics::testing::install_doubles();
  lyrics::LibraryServices services = lyrics::library_services();
  services.sync_lyrics_output = [] { return sync_lyrics_output(); };
  lyrics::set_library_services(services);
  install_lyrics_output_sync();
  install_broadcast_snapshots();
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["autoSaveLyricsLibrary"] = false;
  }
  {
    std::lock_guard guard(STATE_LOCK);
    LYRICS_PREVIEW_SESSION = nullptr;
  }
  window_calls = 0;
  windows::set_ensure_windows_fullscreen_hook([&window_calls] { ++window_calls; });
}

inline void remove_real_lyrics_output() {
  windows::set_ensure_windows_fullscreen_hook({});
  set_lyrics_output_sync({});
}

class LyricsOutputFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    install_real_lyrics_output(window_calls);
  }
  void TearDown() override { remove_real_lyrics_output(); }
  // Puts cleaned records of raw items into the active playlist, with the stored settings the
  // raw items name (the validator gives new items defaults); the selection starts at 0.
  Json& load(const Json& raw) {
    Json songs = raw.empty() ? Json::array() : records(raw);
    for (std::size_t i = 0; i < songs.size(); ++i)
      for (const char* key : {"scrollMode", "scrollSpeed", "font", "columns", "locked"})
        if (raw[i].contains(key)) songs[i][key] = raw[i][key];
    std::lock_guard guard(LYRICS_LOCK);
    lyrics::_set_active_lyrics_songs_locked(std::move(songs));
    LYRICS["songIndex"] = 0;
    LYRICS["pageIndex"] = 0;
    return lyrics_songs();
  }
  Json state(const char* key) { return corvale::testing::state_value(key); }
  void set_state(const char* key, Json value) { corvale::testing::set_state_value(key, std::move(value)); }
  std::atomic<int> window_calls{0};
};

// A song of `count` lines; with one line per page, line i is page i.
inline Json numbered_song(const std::string& name, int count, int lines_per_page = 1) {
  Json raw = text_item(name, count);
  raw["linesPerPage"] = lines_per_page;
  return raw;
}

}  // namespace corvale::projection::testing

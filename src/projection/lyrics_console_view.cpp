/*
 * Gathers the console's record in two locked steps and assembles it from copies afterwards. The
 * display settings, revision and scroll are read under STATE_LOCK, then the item rows, outputs and
 * playlists under LYRICS_LOCK, with the default font carried from the first step into the second.
 * The locks are not held together, so a change made between the steps can show in one half only.
 */
#include "projection/lyrics_console_view.h"

#include <mutex>

#include "common/safe_int.h"
#include "core/records.h"
#include "core/ui_language.h"
#include "lyrics/library_history.h"
#include "lyrics/library_services.h"
#include "lyrics/library_state.h"
#include "lyrics/media_records.h"
#include "lyrics/library_views.h"
#include "projection/lyrics_output.h"
#include "projection/lyrics_output_sync.h"
#include "projection/projection_state.h"
#include "scripture/hymn_database.h"

namespace corvale::projection {

namespace {

// Reduces an item to its list row, without lyrics text or pages. A type other than image or
// divider, a missing one included, is reported as "lyrics". Every item must have "id" and "name",
// as both are read without a fallback.
Json _console_item_locked(const Json& song) {
  const Json& type = member(song, "type");
  bool gallery = type == "image";
  Json item;
  item["id"] = song["id"];
  item["name"] = song["name"];
  item["locked"] = lyrics::_lyrics_song_readonly(song);
  item["serverSongId"] = value_text(member(song, "serverSongId"));
  item["sermon"] = truthy(member(member(song, "tree"), "sermon"));
  item["jianpu"] = lyrics::_lyrics_song_is_jianpu(song);
  item["type"] = gallery || type == "divider" ? type : Json("lyrics");
  item["media"] = gallery ? lyrics::_lyrics_public_media(member(song, "media")) : Json(nullptr);
  return item;
}

}  // namespace

Json lyrics_view(const std::string& prepared_song_id, const Json& prepared_page_index) {
  Json settings, default_font;
  std::int64_t revision, scroll;
  std::string mode;
  {
    std::lock_guard guard(STATE_LOCK);
    settings = _lyrics_settings_snapshot_locked();
    revision = safe_int(member(STATE, "lyricsRev"), 0);
    default_font = STATE.contains("lyricsFont") ? STATE["lyricsFont"] : Json(DEFAULT_LYRICS_FONT);
    scroll = safe_int(member(STATE, "scroll"), 0);
    mode = value_text(member(STATE, "mode"));
    if (mode.empty()) mode = "lyrics";
  }
  Json songs = Json::array(), current, playlists, prepared, playlist_id;
  bool performance_locked;
  {
    std::lock_guard guard(LYRICS_LOCK);
    playlist_id = lyrics::_active_lyrics_playlist_locked()["id"];
    // Building this output can store a clamped page and settings in the library, so it comes
    // before the playlists are copied.
    current = _lyrics_current_locked(default_font);
    performance_locked = truthy(member(LYRICS, "performanceLocked"));
    // This refers to the library's own items and is valid only while the lock is held.
    Json& items = lyrics_songs();
    for (const Json& song : items) songs.push_back(_console_item_locked(song));
    playlists = lyrics::_lyrics_library_view_locked();
    if (!prepared_song_id.empty()) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        // A divider has no output, so its id gives the same null as an unknown id. The prepared
        // page is clamped for this output alone; the selected page in LYRICS does not move.
        if (member(items[i], "id") == prepared_song_id && !lyrics::lyrics_is_divider(items[i])) {
          prepared = _lyrics_item_output_locked(items[i], static_cast<std::int64_t>(i),
                                                static_cast<std::int64_t>(items.size()), prepared_page_index, default_font);
          break;
        }
      }
    }
  }
  bool scroll_mode = current.is_object() && truthy(member(current, "scrollMode"));
  Json view;
  view["songs"] = std::move(songs);
  // Copied, not moved, because the scroll speed is still read from `current` below.
  view["current"] = current;
  // The key is absent when no item was asked for, and null when the one asked for gave no output.
  if (!prepared_song_id.empty()) view["preparedLyrics"] = std::move(prepared);
  view["mode"] = mode;
  view["projectionMode"] = projection_mode();
  view["defaultFont"] = default_font;
  view["settings"] = std::move(settings);
  view["uiLanguage"] = current_lyrics_ui_language();
  view["hymnsAvailable"] = scripture::hymns_available();
  view["performanceLocked"] = performance_locked;
  view["playlists"] = std::move(playlists);
  view["activePlaylistId"] = playlist_id;
  view["playlistUndoAction"] = lyrics::_lyrics_undo_action();
  view["playlistRedoAction"] = lyrics::_lyrics_redo_action();
  view["lyricsRev"] = revision;
  view["scrollMode"] = scroll_mode;
  view["scrollSpeed"] = current.is_object() ? lyrics_scroll_speed(member(current, "scrollSpeed")) : DEFAULT_SCROLL_SPEED;
  // Scripture uses the same scroll number, so a speed of 3 with paged lyrics selected does not
  // count as playing.
  view["scrollPlaying"] = scroll_mode && scroll > 0;
  return view;
}

}  // namespace corvale::projection

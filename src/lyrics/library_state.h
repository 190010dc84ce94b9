#pragma once
// The library record LYRICS and the accessors every other operation of the library goes
// through: playlist names, the active playlist, read-only tests, the active item list, the
// insertion of new items and the choice of the selected item. LYRICS holds no item list of its
// own: the active list is the active playlist's "songs" (lyrics_songs()), so the two can never
// drift apart. Functions ending in _locked expect the caller to hold LYRICS_LOCK; they hand out
// the live records.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::lyrics {

// A cleaned value, or one message for whoever supplied the input.
struct CheckedJson {
  std::optional<Json> value;
  std::string error;
  bool ok() const { return value.has_value(); }
};

inline CheckedJson refuse_checked(std::string message) { return {std::nullopt, std::move(message)}; }
inline CheckedJson accept_checked(Json value) { return {std::move(value), {}}; }

// What the read-only playlist and playlist-conflict gates need of the active playlist; the
// lyrics library installs it, for the request gates and the display style. Called with LYRICS_LOCK held.
struct ActivePlaylistFacts {
  bool readonly = false;
  Json id;
};
inline std::function<ActivePlaylistFacts()> ACTIVE_PLAYLIST_FACTS;

// A name given to a playlist: its text form, trimmed, every run of white space one blank.
std::string _lyrics_playlist_name(const Json& value);
// The refusal of a library that would hold more than MAX_LYRICS_PLAYLISTS playlists.
std::string too_many_playlists_message();
// True only for a record whose "locked" is set.
bool _lyrics_playlist_readonly(const Json& playlist);
bool _lyrics_song_readonly(const Json& song);

// The active playlist; an unknown "activePlaylistId" makes the first playlist active.
Json& _active_lyrics_playlist_locked();
// Gives the active playlist a new item list.
void _set_active_lyrics_songs_locked(Json songs);
// Inserts new items at the front or the end of the active list, keeping the selected item
// selected; returns the position of the first inserted item.
std::int64_t _insert_new_lyrics_items_locked(const Json& items, bool first);

struct SelectedLyricsSong {
  std::optional<std::size_t> index;
  Json* song = nullptr;  // live record inside the active list, or null
};
// The selected item, stepping over dividers (forward first); writes the corrected index back.
SelectedLyricsSong _lyrics_selected_song_locked();

// The text form of an id or title taken from a stored record (empty for a missing or empty value).
std::string lyrics_id_text(const Json& value);
// The same for a value from a request, trimmed.
std::string lyrics_request_text(const Json& value);
// One item's lines for the playlist limits: "outputLineCount", else the number of "lines".
std::int64_t lyrics_song_line_count(const Json& song);
std::int64_t lyrics_songs_line_total(const Json& songs);
bool lyrics_is_divider(const Json& song);
bool lyrics_is_gallery(const Json& song);
// The default lyrics font: STATE "lyricsFont" read under STATE_LOCK, else DEFAULT_LYRICS_FONT.
Json lyrics_default_font();

}  // namespace corvale::lyrics

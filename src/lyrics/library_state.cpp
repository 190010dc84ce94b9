/*
 * Reads and repairs the shared LYRICS record. Finding the active playlist comes first: replacing,
 * inserting and selecting items all go through it, so each of them may also create a default
 * playlist or rewrite the active id. Selection then corrects the stored index against the list as
 * it is now. The remaining helpers read single fields of a record without changing it.
 */
#include "lyrics/library_state.h"

#include <algorithm>

#include "common/random.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"

namespace corvale::lyrics {

std::string too_many_playlists_message() {
  return "歌单数量不能超过 " + std::to_string(MAX_LYRICS_PLAYLISTS) + " 个";
}

std::string _lyrics_playlist_name(const Json& value) {
  std::string text = value_text(value);
  std::string out;
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = utf8_next(text, pos);
    if (is_space(cp)) {
      // White space is only remembered here and written before the next visible character, so
      // leading and trailing runs vanish: "  A \t B " becomes "A B".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text, start, pos - start);
  }
  return out;
}

bool _lyrics_playlist_readonly(const Json& playlist) {
  return playlist.is_object() && truthy(member(playlist, "locked"));
}

bool _lyrics_song_readonly(const Json& song) { return song.is_object() && truthy(member(song, "locked")); }

Json& _active_lyrics_playlist_locked() {
  Json& playlists = LYRICS["playlists"];
  if (!playlists.is_array() || playlists.empty()) {
    // The library always keeps one playlist; repair a record that lost them all.
    playlists = Json::array({Json{{"id", uuid4_hex()}, {"name", "默认歌单"}, {"locked", false},
                                  {"songs", Json::array()}}});
  }
  const Json& active = member(LYRICS, "activePlaylistId");
  // A null id is not searched for, since it could match a playlist whose own id is null.
  if (!active.is_null()) {
    for (Json& playlist : playlists)
      if (member(playlist, "id") == active) return playlist;
  }
  LYRICS["activePlaylistId"] = playlists[0]["id"];
  return playlists[0];
}

// The stored songIndex is left alone; the next _lyrics_selected_song_locked call fits it to the
// new list.
void _set_active_lyrics_songs_locked(Json songs) { _active_lyrics_playlist_locked()["songs"] = std::move(songs); }

// The items must not be the active list itself, because a Json array cannot insert a range of its
// own elements.
std::int64_t _insert_new_lyrics_items_locked(const Json& items, bool first) {
  Json& songs = _active_lyrics_playlist_locked()["songs"];
  if (!songs.is_array()) songs = Json::array();
  const std::size_t count = items.is_array() ? items.size() : 0;
  const std::size_t position = first ? 0 : songs.size();
  // Items put in front push the selected one back: with index 2 and three new items it becomes 5.
  // An empty list had nothing selected, so its index stays.
  if (first && !songs.empty() && count > 0)
    LYRICS["songIndex"] = safe_int(member(LYRICS, "songIndex"), 0) + static_cast<std::int64_t>(count);
  if (count > 0) songs.insert(songs.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
  return static_cast<std::int64_t>(position);
}

// The returned pointer refers into the live list and is good only until that list changes or the
// lock is released.
SelectedLyricsSong _lyrics_selected_song_locked() {
  Json& songs = _active_lyrics_playlist_locked()["songs"];
  auto nothing = [&]() {
    LYRICS["songIndex"] = 0;
    LYRICS["pageIndex"] = 0;
    return SelectedLyricsSong{};
  };
  if (!songs.is_array() || songs.empty()) return nothing();
  const auto last = static_cast<std::int64_t>(songs.size()) - 1;
  // A stale index is pulled into range first: 9 in a list of four items becomes 3.
  const auto start = static_cast<std::size_t>(std::clamp<std::int64_t>(safe_int(member(LYRICS, "songIndex"), 0), 0, last));
  auto pick = [&](std::size_t index) {
    LYRICS["songIndex"] = index;
    return SelectedLyricsSong{index, &songs[index]};
  };
  if (!lyrics_is_divider(songs[start])) return pick(start);
  for (std::size_t i = start + 1; i < songs.size(); ++i)
    if (!lyrics_is_divider(songs[i])) return pick(i);
  // The test runs before the decrement, so the body sees start - 1 down to 0 and the unsigned
  // index never wraps inside it. For song, divider, divider with index 1, the forward pass finds
  // nothing and this one picks 0.
  for (std::size_t i = start; i-- > 0;)
    if (!lyrics_is_divider(songs[i])) return pick(i);
  return nothing();
}

std::string lyrics_id_text(const Json& value) { return value_text(value); }

std::string lyrics_request_text(const Json& value) { return trim(value_text(value)); }

std::int64_t lyrics_song_line_count(const Json& song) {
  if (!song.is_object()) return 0;
  // A stored count wins whenever the key is present, even if it is 0 or unreadable, which also
  // counts as 0.
  if (song.contains("outputLineCount")) return safe_int(song["outputLineCount"], 0);
  const Json& lines = member(song, "lines");
  return lines.is_array() ? static_cast<std::int64_t>(lines.size()) : 0;
}

std::int64_t lyrics_songs_line_total(const Json& songs) {
  std::int64_t total = 0;
  if (songs.is_array())
    for (const Json& song : songs) total += lyrics_song_line_count(song);
  return total;
}

bool lyrics_is_divider(const Json& song) {
  const Json& type = member(song, "type");
  return type.is_string() && type.get_ref<const std::string&>() == "divider";
}

bool lyrics_is_gallery(const Json& song) {
  const Json& type = member(song, "type");
  return type.is_string() && type.get_ref<const std::string&>() == "image";
}

Json lyrics_default_font() {
  std::lock_guard guard(STATE_LOCK);
  const Json& font = member(STATE, "lyricsFont");
  // The value is copied into the result while the lock is still held. A key that is present but
  // null is returned as null, not as the default.
  return STATE.is_object() && STATE.contains("lyricsFont") ? font : Json(DEFAULT_LYRICS_FONT);
}

}  // namespace corvale::lyrics

#include "lyrics/library_history.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/safe_int.h"
#include "core/records.h"
#include "lyrics/library_search.h"
#include "lyrics/library_services.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/playlist_format.h"

namespace corvale::lyrics {

namespace {

std::string _label(const Json& snapshot) { return snapshot.is_object() ? value_text(member(snapshot, "action")) : ""; }

std::string _snapshot_playlist(const Json& snapshot) { return value_text(member(snapshot, "playlistId")); }

std::string _active_playlist_id() {
  std::lock_guard guard(LYRICS_LOCK);
  return lyrics_id_text(member(_active_lyrics_playlist_locked(), "id"));
}

LyricsRouteReply _error(int status, std::string message) {
  return {status, Json{{"ok", false}, {"error", std::move(message)}}};
}

// A snapshot of `playlist`, the saved form of `songs`, whose saved items take the records' ids.
Json _history_snapshot(const std::string& action, Json playlist, const Json& songs, Json song_index, Json page_index,
                       std::string playlist_id) {
  Json& saved = playlist["songs"];
  for (std::size_t i = 0; i < saved.size() && i < songs.size(); ++i) saved[i]["id"] = lyrics_id_text(member(songs[i], "id"));
  Json snapshot{{"action", action},
                {"playlist", nullptr},
                {"songIndex", std::move(song_index)},
                {"pageIndex", std::move(page_index)},
                {"playlistId", std::move(playlist_id)}};
  // Moved in once the object stands: a growing object copies the members it already holds.
  snapshot["playlist"] = std::move(playlist);
  return snapshot;
}

// The parses of the active playlist's items whose text a step would put back unchanged: a
// step usually touches one item or none, and parsing every text again is most of its cost.
KnownLyricsParses _unchanged_parses(const Json& snapshot) {
  KnownLyricsParses known;
  const Json& saved = member(member(snapshot, "playlist"), "songs");
  if (!saved.is_array()) return known;
  std::lock_guard guard(LYRICS_LOCK);
  const Json& songs = member(_active_lyrics_playlist_locked(), "songs");
  if (!songs.is_array()) return known;
  std::unordered_map<std::string, const Json*> live;
  for (const Json& song : songs)
    if (!lyrics_is_divider(song) && !lyrics_is_gallery(song)) live.emplace(lyrics_id_text(member(song, "id")), &song);
  for (const Json& item : saved) {
    std::string id = lyrics_id_text(member(item, "id"));
    auto found = live.find(id);
    if (id.empty() || found == live.end() || member(*found->second, "lines") != member(item, "lines")) continue;
    known.emplace(std::move(id), LyricsParseResult{member(*found->second, "tree"), member(*found->second, "lines"), ""});
  }
  return known;
}

// Both requests: restore `snapshot`, keep the state it replaces as the opposite step.
LyricsRouteReply _apply_history_step(const Json& snapshot, bool is_undo, const std::string& playlist_id) {
  const std::string action = _label(snapshot);
  KnownLyricsParses known = _unchanged_parses(snapshot);
  CheckedJson restored = _restore_lyrics_history_snapshot(snapshot, lyrics_default_font(), &known);
  if (!restored.ok()) {
    if (is_undo) _set_lyrics_history(snapshot, nullptr);
    else _set_lyrics_history(nullptr, snapshot);
    return _error(400, restored.error);
  }
  Json previous;
  LyricsTouched touched;
  Json performance_locked;
  Json song_index;
  Json page_index;
  {
    std::lock_guard guard(LYRICS_LOCK);
    Json& active = _active_lyrics_playlist_locked();
    if (lyrics_id_text(member(active, "id")) != playlist_id) {
      // The active playlist changed after the step was taken: it no longer applies.
      _set_lyrics_history();
      return _error(400, is_undo ? "没有可撤销的歌单操作" : "没有可重做的歌单操作");
    }
    performance_locked = member(LYRICS, "performanceLocked");
    song_index = member(LYRICS, "songIndex");
    page_index = member(LYRICS, "pageIndex");
    // The replaced items leave the library here, so they are moved out rather than copied;
    // only a rename needs the restored list again below.
    previous = std::move(active["songs"]);
    const auto count = static_cast<std::int64_t>(restored.value->size());
    _set_active_lyrics_songs_locked(action == "rename-song" ? *restored.value : std::move(*restored.value));
    touched = lyrics_list_touched(playlist_id, previous, member(active, "songs"));
    LYRICS["songIndex"] = std::max<std::int64_t>(0, std::min(safe_int(member(snapshot, "songIndex"), 0), count - 1));
    LYRICS["pageIndex"] = std::max<std::int64_t>(0, safe_int(member(snapshot, "pageIndex"), 0));
  }
  if (action == "rename-song") sync_restored_song_names(playlist_id, previous, *restored.value);
  // The opposite step: the state this step replaced, taken from the items that left the library
  // (their lines move into its saved form).
  Json saved = lyrics_playlist_payload_taking(previous, performance_locked);
  Json opposite = _history_snapshot(action, std::move(saved), previous, std::move(song_index), std::move(page_index), playlist_id);
  _sync_lyrics_locked_names();
  schedule_settings_save(0.3);
  Json output = refresh_lyrics_output();
  if (is_undo) bump_lyrics_rev(touched, nullptr, std::move(opposite));
  else bump_lyrics_rev(touched, std::move(opposite), nullptr);
  broadcast_lyrics_change();
  Json body{{"ok", true}, {"lyrics", nullptr}, {"action", action}};
  body["lyrics"] = std::move(output);  // after the object stands, which would copy it as it grows
  return {200, std::move(body)};
}

}  // namespace

Json _lyrics_undo_snapshot_locked(const std::string& action) {
  Json& active = _active_lyrics_playlist_locked();
  const Json& songs = member(active, "songs");
  return _history_snapshot(action, _lyrics_playlist_payload(songs, member(LYRICS, "performanceLocked")), songs,
                           member(LYRICS, "songIndex"), member(LYRICS, "pageIndex"), lyrics_id_text(member(active, "id")));
}

CheckedJson _restore_lyrics_history_snapshot(const Json& snapshot, const Json& default_font, KnownLyricsParses* known) {
  const Json& playlist = member(snapshot, "playlist");
  CheckedJson checked = normalize_lyrics_playlist_allowing_empty(playlist, default_font, known);
  if (!checked.ok()) return checked;
  const Json& saved = member(playlist, "songs");
  Json& records = *checked.value;
  std::unordered_set<std::string> given;
  for (std::size_t i = 0; i < records.size() && saved.is_array() && i < saved.size(); ++i) {
    std::string id = lyrics_id_text(member(saved[i], "id"));
    if (!id.empty() && given.insert(id).second) records[i]["id"] = id;
  }
  return checked;
}

void _set_lyrics_history(const Json& undo_snapshot, const Json& redo_snapshot) {
  std::lock_guard guard(LYRICS_UNDO_LOCK);
  LYRICS_UNDO = undo_snapshot;
  LYRICS_REDO = redo_snapshot;
}

void _set_lyrics_undo(const Json& snapshot) { _set_lyrics_history(snapshot, nullptr); }

std::string _lyrics_undo_action() {
  const std::string active = _active_playlist_id();
  std::lock_guard guard(LYRICS_UNDO_LOCK);
  if (LYRICS_UNDO.is_null() || _snapshot_playlist(LYRICS_UNDO) != active) return "";
  return _label(LYRICS_UNDO);
}

std::string _lyrics_redo_action() {
  const std::string active = _active_playlist_id();
  std::lock_guard guard(LYRICS_UNDO_LOCK);
  if (LYRICS_REDO.is_null() || _snapshot_playlist(LYRICS_REDO) != active) return "";
  return _label(LYRICS_REDO);
}

namespace {

// Consumes the pending undo when it matches: with a token, only the removal that handed it out
// on that playlist; without one, whatever is pending for `playlist_id`. A step pending for
// another playlist is dropped together with the redo and nothing is returned.
Json _take_lyrics_undo(const std::string& token, const std::string& playlist_id) {
  std::lock_guard guard(LYRICS_UNDO_LOCK);
  if (LYRICS_UNDO.is_null()) return nullptr;
  const bool same_playlist = _snapshot_playlist(LYRICS_UNDO) == playlist_id;
  if (!token.empty()) {
    if (value_text(member(LYRICS_UNDO, "token")) != token || !same_playlist) return nullptr;
  } else if (!same_playlist) {
    LYRICS_UNDO = nullptr;
    LYRICS_REDO = nullptr;
    return nullptr;
  }
  Json taken = std::move(LYRICS_UNDO);
  LYRICS_UNDO = nullptr;
  return taken;
}

// Consumes the pending redo of `playlist_id` (dropping both steps when it belongs to another).
Json _take_lyrics_redo(const std::string& playlist_id) {
  std::lock_guard guard(LYRICS_UNDO_LOCK);
  if (LYRICS_REDO.is_null()) return nullptr;
  if (_snapshot_playlist(LYRICS_REDO) != playlist_id) {
    LYRICS_UNDO = nullptr;
    LYRICS_REDO = nullptr;
    return nullptr;
  }
  Json taken = std::move(LYRICS_REDO);
  LYRICS_REDO = nullptr;
  return taken;
}

}  // namespace

LyricsRouteReply undo_lyrics_playlist(const Json& undo_token) {
  const std::string token = value_text(undo_token);
  const std::string playlist_id = _active_playlist_id();
  Json snapshot = _take_lyrics_undo(token, playlist_id);
  if (snapshot.is_null())
    return token.empty() ? _error(400, "没有可撤销的歌单操作") : _error(409, "这次删除已无法撤销");
  return _apply_history_step(snapshot, true, playlist_id);
}

LyricsRouteReply redo_lyrics_playlist() {
  const std::string playlist_id = _active_playlist_id();
  Json snapshot = _take_lyrics_redo(playlist_id);
  if (snapshot.is_null()) return _error(400, "没有可重做的歌单操作");
  return _apply_history_step(snapshot, false, playlist_id);
}

}  // namespace corvale::lyrics

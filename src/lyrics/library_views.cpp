#include "lyrics/library_views.h"

#include <algorithm>

#include "common/errors.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "lyrics/jianpu_grammar.h"
#include "lyrics/library_state.h"
#include "lyrics/playlist_format.h"
#include "store/setting_normalizers.h"

namespace corvale::lyrics {

namespace {

void _rebuild_search_index_locked(long long revision) {
  Json index = Json::array();
  const Json& playlists = member(LYRICS, "playlists");
  if (playlists.is_array()) {
    for (const Json& playlist : playlists) {
      const Json& songs = member(playlist, "songs");
      if (!songs.is_array()) continue;
      for (const Json& song : songs) {
        if (_lyrics_is_divider(song)) continue;
        index.push_back(Json{{"playlistId", member(playlist, "id")},
                             {"playlistName", member(playlist, "name")},
                             {"songId", member(song, "id")},
                             {"name", member(song, "name")},
                             {"type", _lyrics_is_gallery(song) ? "image" : "lyrics"},
                             {"sermon", truthy(member(member(song, "tree"), "sermon"))},
                             {"jianpu", _lyrics_song_is_jianpu(song)},
                             {"locked", _lyrics_song_readonly(song)},
                             {"playlistLocked", _lyrics_playlist_readonly(playlist)},
                             {"searchKey", store::norm_lyrics_song_name(member(song, "name"))}});
      }
    }
  }
  LYRICS_SEARCH_INDEX = std::move(index);
  LYRICS_SEARCH_INDEX_REV = revision;
}

}  // namespace

Json _lyrics_library_view_locked() {
  Json view = Json::array();
  const Json& playlists = member(LYRICS, "playlists");
  if (!playlists.is_array()) return view;
  for (const Json& playlist : playlists) {
    const Json& songs = member(playlist, "songs");
    view.push_back(Json{{"id", member(playlist, "id")},
                        {"name", member(playlist, "name")},
                        {"locked", truthy(member(playlist, "locked"))},
                        {"songCount", songs.is_array() ? songs.size() : 0}});
  }
  return view;
}

bool _lyrics_song_is_jianpu(const Json& song) {
  const Json& lines = member(song, "lines");
  if (!lines.is_array()) return false;
  for (const Json& line : lines)
    if (JIANPU_META_RE.full_match(trim(line.is_string() ? line.get<std::string>() : value_text(line)))) return true;
  return false;
}

Json lyrics_library_search(const Json& value, const Json& limit) {
  const std::string query = store::norm_lyrics_song_name(value);
  if (query.empty()) return Json{{"items", Json::array()}, {"limited", false}};
  const std::int64_t wanted =
      std::clamp<std::int64_t>(safe_int(limit, DEFAULT_LYRICS_SEARCH_LIMIT), 1, MAX_LYRICS_SEARCH_LIMIT);
  long long revision;
  {
    std::lock_guard guard(STATE_LOCK);
    revision = safe_int(member(STATE, "lyricsRev"), 0);
  }
  std::lock_guard guard(LYRICS_LOCK);
  if (LYRICS_SEARCH_INDEX_REV != revision || !LYRICS_SEARCH_INDEX.is_array()) _rebuild_search_index_locked(revision);
  Json items = Json::array();
  std::int64_t matches = 0;
  for (const Json& entry : LYRICS_SEARCH_INDEX) {
    if (entry["searchKey"].get_ref<const std::string&>().find(query) == std::string::npos) continue;
    if (++matches > wanted) continue;
    Json item = entry;
    item.erase("searchKey");
    items.push_back(std::move(item));
  }
  return Json{{"items", std::move(items)}, {"limited", matches > wanted}};
}

Json lyrics_playlist_view() {
  std::lock_guard guard(LYRICS_LOCK);
  const Json& playlist = _active_lyrics_playlist_locked();
  return _lyrics_playlist_payload(member(playlist, "songs"), member(LYRICS, "performanceLocked"),
                                  member(playlist, "name"));
}

Json lyrics_gallery_playlist_view(const Json& song_id) {
  const std::string wanted = _lyrics_request_text(song_id);
  std::lock_guard guard(LYRICS_LOCK);
  const Json& songs = member(_active_lyrics_playlist_locked(), "songs");
  if (songs.is_array()) {
    for (const Json& song : songs) {
      if (_lyrics_id_text(member(song, "id")) != wanted) continue;
      if (wanted.empty() || !_lyrics_is_gallery(song)) break;
      const Json& name = member(song, "name");
      return _lyrics_playlist_payload(Json::array({song}), false, truthy(name) ? name : Json("图集"));
    }
  }
  throw ValueError("找不到要导出的图集");
}

}  // namespace corvale::lyrics

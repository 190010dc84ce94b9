/*
 * Builds JSON views from the shared LYRICS state without changing it. The two playlist exports
 * take LYRICS_LOCK themselves and hand the songs to _lyrics_playlist_payload, while the playlist
 * list relies on a lock already held. The jianpu test looks only at the item passed to it.
 */
#include "lyrics/library_views.h"

#include <string>

#include "common/errors.h"
#include "common/text.h"
#include "core/records.h"
#include "lyrics/jianpu_grammar.h"
#include "lyrics/library_state.h"
#include "lyrics/playlist_format.h"

namespace corvale::lyrics {

Json _lyrics_library_view_locked() {
  Json view = Json::array();
  const Json& playlists = member(LYRICS, "playlists");
  if (!playlists.is_array()) return view;
  for (const Json& playlist : playlists) {
    // A songs value that isn't a list is counted as 0 songs, and the playlist still appears.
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
  for (const Json& line : lines) {
    // Trimming reads every character; a line that cannot be a header is passed over first.
    if (line.is_string() && line.get_ref<const std::string&>().find(JIANPU_META_OPENING) == std::string::npos) continue;
    // The whole trimmed line must match, so a header quoted inside other text doesn't count.
    if (JIANPU_META_RE.full_match(trim(line.is_string() ? line.get<std::string>() : value_text(line)))) return true;
  }
  return false;
}

Json lyrics_playlist_view() {
  std::lock_guard guard(LYRICS_LOCK);
  const Json& playlist = _active_lyrics_playlist_locked();
  return _lyrics_playlist_payload(member(playlist, "songs"), member(LYRICS, "performanceLocked"),
                                  member(playlist, "name"));
}

Json lyrics_gallery_playlist_view(const Json& song_id) {
  const std::string wanted = lyrics_request_text(song_id);
  std::lock_guard guard(LYRICS_LOCK);
  const Json& songs = member(_active_lyrics_playlist_locked(), "songs");
  if (songs.is_array()) {
    for (const Json& song : songs) {
      if (lyrics_id_text(member(song, "id")) != wanted) continue;
      // Ends the search at the first item with this id: an empty id or an item that isn't a
      // gallery leads to the error below, without trying later items.
      if (wanted.empty() || !lyrics_is_gallery(song)) break;
      const Json& name = member(song, "name");
      // The export has the performance lock off whatever the library's state, and a gallery
      // without a name is called 图集.
      return _lyrics_playlist_payload(Json::array({song}), false, truthy(name) ? name : Json("图集"));
    }
  }
  throw ValueError("找不到要导出的图集");
}

}  // namespace corvale::lyrics

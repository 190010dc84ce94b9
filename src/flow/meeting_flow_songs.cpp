#include "flow/meeting_flow_songs.h"

#include <vector>

#include "common/safe_int.h"
#include "store/setting_normalizers.h"

namespace corvale::flow {

namespace {

bool _is_divider(const Json& song) {
  const Json& type = member(song, "type");
  return type.is_string() && type.get_ref<const std::string&>() == "divider";
}

const Json* _preferred_playlist(const Json& item, const Json& playlists) {
  const Json& playlist_id = member(item, "playlistId");
  for (const Json& playlist : playlists)
    if (member(playlist, "id") == playlist_id) return &playlist;
  std::string name = store::norm_lyrics_song_name(member(item, "playlistName"));
  for (const Json& playlist : playlists)
    if (store::norm_lyrics_song_name(member(playlist, "name")) == name) return &playlist;
  return nullptr;
}

template <class Matches>
ResolvedFlowSong _first_match(const std::vector<const Json*>& candidates, Matches matches) {
  for (const Json* playlist : candidates) {
    const Json& songs = member(*playlist, "songs");
    if (!songs.is_array()) continue;
    for (std::size_t i = 0; i < songs.size(); ++i)
      if (!_is_divider(songs[i]) && matches(songs[i])) return ResolvedFlowSong{playlist, &songs[i], i};
  }
  return {};
}

}  // namespace

ResolvedFlowSong _resolve_meeting_flow_song(const Json& item, const Json& playlists) {
  if (!playlists.is_array()) return {};
  const Json* preferred = _preferred_playlist(item, playlists);
  std::vector<const Json*> candidates;
  if (preferred) candidates.push_back(preferred);
  for (const Json& playlist : playlists)
    if (&playlist != preferred && playlist.is_object()) candidates.push_back(&playlist);
  const Json& song_id = member(item, "songId");
  if (auto found = _first_match(candidates, [&](const Json& song) { return member(song, "id") == song_id; }))
    return found;
  std::string name = store::norm_lyrics_song_name(member(item, "songName"));
  return _first_match(candidates, [&](const Json& song) { return store::norm_lyrics_song_name(member(song, "name")) == name; });
}

}  // namespace corvale::flow

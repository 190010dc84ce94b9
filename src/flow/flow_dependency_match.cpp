/*
 * Pairs one packaged item with an item already in the library and returns positions, not copies.
 * The search first computes the name key and content type of the normalised item, then turns the
 * raw item's playlist references into at most two preferred playlist positions. A single lambda
 * scans one playlist and serves both the preferred pass and the pass over the whole list. Nothing
 * is modified, so the caller must keep the playlist list unchanged between this lookup and its use
 * of the positions.
 */
#include "flow/flow_dependency_match.h"

#include <algorithm>
#include <vector>

#include "common/safe_int.h"
#include "lyrics/conflict_policies.h"
#include "store/setting_normalizers.h"

namespace corvale::flow {

namespace {

std::string _dependency_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value_text(value); }

// Looks for the id through the whole list before any name is compared, so a renamed playlist with
// the right id beats another one carrying the old name.
std::optional<std::size_t> _preferred_dependency_playlist(const Json& playlists, const Json& id, const Json& name) {
  std::string wanted = _dependency_text(id);
  for (std::size_t i = 0; i < playlists.size(); ++i)
    if (_dependency_text(member(playlists[i], "id")) == wanted)
      return i;
  std::string key = store::norm_lyrics_song_name(name);
  for (std::size_t i = 0; i < playlists.size(); ++i)
    if (store::norm_lyrics_song_name(member(playlists[i], "name")) == key) return i;
  return std::nullopt;
}

}  // namespace

std::string _flow_dependency_type(const Json& song) {
  if (member(song, "type") == "image") return "image";
  return truthy(member(member(song, "tree"), "sermon")) ? "sermon" : "lyrics";
}

FlowDependencyMatch _find_existing_flow_dependency(const Json& raw_song, const Json& normalized_song,
                                                   const Json& playlists) {
  if (!playlists.is_array()) return {};
  std::string name_key = lyrics::_lyrics_song_key(normalized_song);
  std::string content_type = _flow_dependency_type(normalized_song);
  auto matching_song = [&](std::size_t playlist, const std::string& preferred_id) -> std::optional<std::size_t> {
    const Json& songs = member(playlists[playlist], "songs");
    if (!songs.is_array()) return std::nullopt;
    std::optional<std::size_t> first;
    // The first match is only remembered while the scan goes on, because a later match may carry
    // the preferred id. With matches at 2 and 5 and the id at 5, the result is 5; without that id
    // it is 2.
    for (std::size_t i = 0; i < songs.size(); ++i) {
      const Json& song = songs[i];
      if (member(song, "type") == "divider") continue;
      if (lyrics::_lyrics_song_key(song) != name_key) continue;
      if (_flow_dependency_type(song) != content_type) continue;
      if (!preferred_id.empty() && _dependency_text(member(song, "id")) == preferred_id) return i;
      if (!first) first = i;
    }
    return first;
  };
  std::vector<std::size_t> preferred;
  for (auto [id, name] : {std::pair{"sourcePlaylistId", "sourcePlaylistName"}, std::pair{"originPlaylistId", "originPlaylistName"}}) {
    std::optional<std::size_t> found = _preferred_dependency_playlist(playlists, member(raw_song, id), member(raw_song, name));
    // Source and origin often name the same playlist; the test keeps it from being scanned twice.
    if (found && std::find(preferred.begin(), preferred.end(), *found) == preferred.end()) preferred.push_back(*found);
  }
  std::string preferred_id = _dependency_text(member(raw_song, "sourceSongId"));
  if (preferred_id.empty()) preferred_id = _dependency_text(member(raw_song, "originSongId"));
  for (std::size_t playlist : preferred)
    if (auto song = matching_song(playlist, preferred_id)) return {playlist, song};
  // No id is passed here, so the first match in each playlist is enough.
  for (std::size_t playlist = 0; playlist < playlists.size(); ++playlist)
    if (auto song = matching_song(playlist, "")) return {playlist, song};
  return {};
}

}  // namespace corvale::flow

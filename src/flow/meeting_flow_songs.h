#pragma once
// Which library item a lyrics entry of a meeting flow means now: ids first, anywhere in the
// library, then names; the playlist the entry names only decides where the search starts.
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace corvale::flow {

struct ResolvedFlowSong {
  const Json* playlist = nullptr;  // live LYRICS records: use them only while LYRICS_LOCK is held
  const Json* song = nullptr;
  std::size_t index = 0;           // the song's position in the playlist's "songs" (dividers count)
  explicit operator bool() const { return song != nullptr; }
};

// Resolves any number of entries against one library. Each playlist is indexed by item id, and
// by folded name, the first time a search reads it, so that a whole flow costs one pass over
// the library rather than one per entry, and one entry found in its own playlist reads only
// that one. `playlists` is LYRICS "playlists": the caller holds LYRICS_LOCK for the index's
// whole life and changes nothing meanwhile.
class FlowSongIndex {
 public:
  explicit FlowSongIndex(const Json& playlists);
  ResolvedFlowSong resolve(const Json& item);

 private:
  // Key -> position of the first item with it. Ids are viewed in the records themselves.
  struct Playlist {
    std::optional<std::pmr::unordered_map<std::string_view, std::size_t>> ids;
    std::optional<std::pmr::unordered_map<std::string, std::size_t>> names;
    std::optional<std::string> folded_name;
  };

  std::optional<std::size_t> _preferred_playlist(const Json& item);
  template <class Find>
  ResolvedFlowSong _first_in_search_order(std::optional<std::size_t> preferred, Find find);
  std::optional<std::size_t> _by_id(std::size_t playlist, const Json& song_id);
  std::optional<std::size_t> _by_name(std::size_t playlist, const std::string& name);

  const Json& playlists_;
  // The tables' nodes come from one buffer that goes with the index: a view indexes thousands
  // of items, and a heap allocation per node was most of it.
  std::pmr::monotonic_buffer_resource nodes_;
  std::vector<Playlist> index_;
};

// One entry; the same answer as a FlowSongIndex. The caller holds LYRICS_LOCK. Changes nothing.
ResolvedFlowSong _resolve_meeting_flow_song(const Json& item, const Json& playlists);

}  // namespace corvale::flow

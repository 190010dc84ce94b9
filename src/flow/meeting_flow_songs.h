#pragma once
// Which library item a lyrics entry of a meeting flow means now: ids first, anywhere in the
// library, then names; the playlist the entry names only decides where the search starts.
#include <functional>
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
// that one. `playlists` is LYRICS "playlists": the caller holds LYRICS_LOCK while it resolves,
// and the library does not change while the index is in use (kept_flow_song_index knows when
// it did). The index holds its own keys, never views into the records.
class FlowSongIndex {
 public:
  explicit FlowSongIndex(const Json& playlists);
  ResolvedFlowSong resolve(const Json& item);

 private:
  friend FlowSongIndex& kept_flow_song_index(const Json& playlists, long long revision);

  struct _TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct _SameText {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };
  using Positions = std::pmr::unordered_map<std::pmr::string, std::size_t, _TextHash, _SameText>;
  // Key -> position of the first item with it.
  struct Playlist {
    std::optional<Positions> ids;
    std::optional<Positions> names;
    std::optional<std::string> folded_name;
  };

  std::optional<std::size_t> _preferred_playlist(const Json& item);
  template <class Find>
  ResolvedFlowSong _first_in_search_order(std::optional<std::size_t> preferred, Find find);
  std::optional<std::size_t> _by_id(std::size_t playlist, const Json& song_id);
  std::optional<std::size_t> _by_name(std::size_t playlist, const std::string& name);
  // An entry's song or playlist name folded, once per text: the entries of every view name the
  // same items again.
  std::string _folded_entry_name(const Json& name);

  const Json* playlists_;
  // The tables' nodes come from one buffer that goes with the index: a view indexes thousands
  // of items, and a heap allocation per node was most of it.
  std::pmr::monotonic_buffer_resource nodes_;
  std::vector<Playlist> index_;
  std::unordered_map<std::string, std::string> folded_entry_names_;
};

// The index of `playlists` kept from the call before, while the library is the same one at the
// same lyrics revision with the same playlists and item counts; else a new one. Built per view,
// the index was most of a view over a large library. The caller holds LYRICS_LOCK while it uses
// the index and reads `revision` before taking it.
FlowSongIndex& kept_flow_song_index(const Json& playlists, long long revision);

// One entry; the same answer as a FlowSongIndex. The caller holds LYRICS_LOCK. Changes nothing.
ResolvedFlowSong _resolve_meeting_flow_song(const Json& item, const Json& playlists);

}  // namespace corvale::flow

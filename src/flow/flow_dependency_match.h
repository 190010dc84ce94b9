#pragma once
// Which library item an item carried by a flow package stands for: one of the same name key
// and content type, looked for first in the playlists the package names as its source and its
// origin, then anywhere in library order. Ids only choose among matching items of a preferred
// playlist; they never make an item match.
#include <cstddef>
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::flow {

// "image" for a gallery, "sermon" for an item whose parse tree marks a sermon, else "lyrics".
std::string _flow_dependency_type(const Json& song);

// Positions inside the playlist list, which stay valid while items are replaced in place or
// appended at the end of a playlist.
struct FlowDependencyMatch {
  std::optional<std::size_t> playlist;
  std::optional<std::size_t> song;
  explicit operator bool() const { return song.has_value(); }
};

// `raw_song` as the manifest holds it (only its six source and origin members are read),
// `normalized_song` the same item normalised (its name and type decide), `playlists` the
// library's list. Reads only.
FlowDependencyMatch _find_existing_flow_dependency(const Json& raw_song, const Json& normalized_song,
                                                   const Json& playlists);

}  // namespace corvale::flow

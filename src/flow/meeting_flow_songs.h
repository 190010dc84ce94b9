#pragma once
// Which library item a lyrics entry of a meeting flow means now: ids first, anywhere in the
// library, then names; the playlist the entry names only decides where the search starts.
#include "common/json.h"

namespace corvale::flow {

struct ResolvedFlowSong {
  const Json* playlist = nullptr;  // live LYRICS records: use them only while LYRICS_LOCK is held
  const Json* song = nullptr;
  std::size_t index = 0;           // the song's position in the playlist's "songs" (dividers count)
  explicit operator bool() const { return song != nullptr; }
};

// `playlists` is LYRICS "playlists"; the caller holds LYRICS_LOCK. Changes nothing.
ResolvedFlowSong _resolve_meeting_flow_song(const Json& item, const Json& playlists);

}  // namespace corvale::flow

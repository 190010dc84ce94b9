/*
 * Finds the library item behind a flow entry by searching lazily built tables of ids and folded
 * names. An entry first gets a preferred playlist, then an id search over the library, and a name
 * search only if no id matched. The tables store positions, which are turned into pointers to the
 * live records at the moment of a hit. One index is kept between calls and replaced when the
 * library it describes no longer matches.
 */
#include "flow/meeting_flow_songs.h"

#include <memory>

#include "core/records.h"
#include "store/setting_normalizers.h"

namespace corvale::flow {

namespace {

// The string test comes first because get_ref needs a value of that type.
bool _is_divider(const Json& song) {
  const Json& type = member(song, "type");
  return type.is_string() && type.get_ref<const std::string&>() == "divider";
}

std::string _folded_name(const Json& record, const char* key) { return store::norm_lyrics_song_name(member(record, key)); }

// Fills `positions` with the first item of each key `key_of` gives (none: the item has no key).
template <class Positions, class KeyOf>
void _index_items(const Json& playlist, Positions& positions, KeyOf key_of) {
  const Json& songs = member(playlist, "songs");
  if (!songs.is_array()) return;
  // Reserving up front avoids rehashing; the tables draw on a monotonic buffer, which would hold
  // every outgrown bucket array until the index goes.
  positions.reserve(songs.size());
  // `i` counts dividers, and emplace keeps the earlier position on a duplicate key: divider, a, b,
  // a gives a at 1 and b at 2.
  for (std::size_t i = 0; i < songs.size(); ++i)
    if (!_is_divider(songs[i]))
      if (auto key = key_of(songs[i])) positions.emplace(std::move(*key), i);
}

// The transparent hash and equality accept a string_view or std::string as it is, without building
// a key of the table's own type.
template <class Positions, class Key>
std::optional<std::size_t> _song_position(const Positions& positions, const Key& key) {
  auto found = positions.find(key);
  if (found == positions.end()) return std::nullopt;
  return found->second;
}

}  // namespace

FlowSongIndex::FlowSongIndex(const Json& playlists)
    : playlists_(&playlists), index_(playlists.is_array() ? playlists.size() : 0) {}

std::optional<std::size_t> FlowSongIndex::_preferred_playlist(const Json& item) {
  const Json& playlist_id = member(item, "playlistId");
  // Runs through all ids before any name is tried, so a later playlist with the right id beats an
  // earlier one with the right name.
  for (std::size_t p = 0; p < index_.size(); ++p)
    if (member((*playlists_)[p], "id") == playlist_id) return p;
  const std::string name = _folded_entry_name(member(item, "playlistName"));
  for (std::size_t p = 0; p < index_.size(); ++p) {
    std::optional<std::string>& folded = index_[p].folded_name;
    if (!folded) folded = _folded_name((*playlists_)[p], "name");
    if (*folded == name) return p;
  }
  return std::nullopt;
}

// The first match of `find` in the preferred playlist, else in the others in library order.
template <class Find>
ResolvedFlowSong FlowSongIndex::_first_in_search_order(std::optional<std::size_t> preferred, Find find) {
  auto in = [&](std::size_t p) -> ResolvedFlowSong {
    std::optional<std::size_t> song = find(p);
    if (!song) return {};
    const Json& playlist = (*playlists_)[p];
    // A hit proves that "songs" is there, which the const operator[] relies on, as it cannot add a
    // missing key.
    return ResolvedFlowSong{&playlist, &playlist["songs"][*song], *song};
  };
  if (preferred)
    if (ResolvedFlowSong found = in(*preferred)) return found;
  // An empty `preferred` differs from every `p`, so then nothing is skipped. With 2 preferred
  // among four playlists the order is 2, 0, 1, 3.
  for (std::size_t p = 0; p < index_.size(); ++p)
    if (p != preferred && (*playlists_)[p].is_object())
      if (ResolvedFlowSong found = in(p)) return found;
  return {};
}

std::optional<std::size_t> FlowSongIndex::_by_id(std::size_t playlist, const Json& song_id) {
  if (!song_id.is_string()) {
    // Entries always carry text ids; any other value is compared as it is, without an index.
    const Json& songs = member((*playlists_)[playlist], "songs");
    if (songs.is_array())
      for (std::size_t i = 0; i < songs.size(); ++i)
        if (!_is_divider(songs[i]) && member(songs[i], "id") == song_id) return i;
    return std::nullopt;
  }
  auto& ids = index_[playlist].ids;
  // The table is created even for a playlist without items, so an empty result is remembered too.
  if (!ids) {
    ids.emplace(&nodes_);
    _index_items((*playlists_)[playlist], *ids, [](const Json& song) -> std::optional<std::string_view> {
      const Json& id = member(song, "id");
      // Items whose id is not text stay out of the table; a text id could not equal them anyway.
      if (!id.is_string()) return std::nullopt;
      return id.get_ref<const std::string&>();
    });
  }
  return _song_position(*ids, std::string_view(song_id.get_ref<const std::string&>()));
}

// Unlike the id table, this one gives every item except dividers a key, so an item without a name
// is indexed under whatever its missing name folds to.
std::optional<std::size_t> FlowSongIndex::_by_name(std::size_t playlist, const std::string& name) {
  auto& names = index_[playlist].names;
  if (!names) {
    names.emplace(&nodes_);
    _index_items((*playlists_)[playlist], *names,
                 [](const Json& song) { return std::optional<std::string>(_folded_name(song, "name")); });
  }
  return _song_position(*names, name);
}

std::string FlowSongIndex::_folded_entry_name(const Json& name) {
  if (!name.is_string()) return store::norm_lyrics_song_name(name);
  const std::string& text = name.get_ref<const std::string&>();
  auto found = folded_entry_names_.find(text);
  if (found == folded_entry_names_.end()) found = folded_entry_names_.emplace(text, store::norm_lyrics_song_name(name)).first;
  return found->second;
}

ResolvedFlowSong FlowSongIndex::resolve(const Json& item) {
  if (!playlists_->is_array()) return {};
  std::optional<std::size_t> preferred = _preferred_playlist(item);
  const Json& song_id = member(item, "songId");
  if (ResolvedFlowSong found = _first_in_search_order(preferred, [&](std::size_t p) { return _by_id(p, song_id); }))
    return found;
  // Folded only now, since an entry whose id was found never needs its name.
  const std::string name = _folded_entry_name(member(item, "songName"));
  return _first_in_search_order(preferred, [&](std::size_t p) { return _by_name(p, name); });
}

FlowSongIndex& kept_flow_song_index(const Json& playlists, long long revision) {
  // What the kept index was built from; the counts catch a change whose revision is not raised yet.
  struct Library {
    std::uint64_t generation = 0;
    long long revision = -1;
    const Json* playlists = nullptr;
    std::vector<std::size_t> counts;
    bool operator==(const Library&) const = default;
  };
  // Shared by all calls, so the caller's lock guards these two as well. A returned reference lasts
  // until a later call rebuilds the index.
  static Library kept_library;
  static std::unique_ptr<FlowSongIndex> kept;
  Library library{LYRICS_GENERATION, revision, &playlists, {}};
  if (playlists.is_array())
    for (const Json& playlist : playlists) {
      const Json& songs = member(playlist, "songs");
      library.counts.push_back(songs.is_array() ? songs.size() : 0);
    }
  // Item counts are compared per playlist, in order: 10, 12 turning into 11, 11 forces a rebuild
  // although the total is the same.
  if (!kept || !(library == kept_library)) {
    // The index is built before its description is stored; if building throws, the old pair still
    // belongs together.
    kept = std::make_unique<FlowSongIndex>(playlists);
    kept_library = std::move(library);
  }
  return *kept;
}

// The index is a temporary, but the result points into `playlists` and outlives it.
ResolvedFlowSong _resolve_meeting_flow_song(const Json& item, const Json& playlists) {
  return FlowSongIndex(playlists).resolve(item);
}

}  // namespace corvale::flow

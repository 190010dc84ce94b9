#include "lyrics/library_search.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "lyrics/library_state.h"
#include "lyrics/library_views.h"
#include "store/setting_normalizers.h"

namespace corvale::lyrics {

namespace {

using Item = LyricsSearchIndex::Item;
using IndexedPlaylist = LyricsSearchIndex::Playlist;

// Notes that no search took up are only a shortcut: past a few hundred changes the next search
// builds the index again anyway.
constexpr std::size_t _REVISIONS_NOTED_MAX = 256;

// The folded search key of an item name, folded once for every name text the index meets.
const std::string* _search_key(const Json& name) {
  const std::string other = name.is_string() ? std::string() : value_text(name);
  const std::string& text = name.is_string() ? name.get_ref<const std::string&>() : other;
  auto& keys = LYRICS_SEARCH_INDEX.keys_by_name;
  auto found = keys.find(text);
  if (found == keys.end()) found = keys.emplace(text, store::norm_lyrics_song_name(name)).first;
  return &found->second;
}

// Keys of names no item carries any more are dropped once they outnumber the items.
void _prune_search_keys_locked() {
  LyricsSearchIndex& index = LYRICS_SEARCH_INDEX;
  std::size_t items = 0;
  for (const IndexedPlaylist& playlist : index.playlists) items += playlist.items.size();
  if (index.keys_by_name.size() <= 2 * items + 64) return;
  std::unordered_map<std::string, std::string> kept;
  for (IndexedPlaylist& playlist : index.playlists)
    for (Item& item : playlist.items) {
      std::string text = item.name.is_string() ? item.name.get<std::string>() : value_text(item.name);
      auto found = kept.find(text);
      if (found == kept.end()) found = kept.emplace(std::move(text), *item.key).first;
      item.key = &found->second;
    }
  index.keys_by_name = std::move(kept);
}

bool _has_type(const Json* type, std::string_view wanted) {
  return type && type->is_string() && type->get_ref<const std::string&>() == wanted;
}

// The item of a song that is not a divider, its members read in one pass over the record.
Item _search_item_of(const Json& song) {
  static const Json none;
  const Json *id = &none, *name = &none, *type = nullptr, *tree = nullptr, *locked = nullptr;
  if (song.is_object())
    for (const auto& [key, value] : song.items()) {
      if (key == "id") id = &value;
      else if (key == "name") name = &value;
      else if (key == "type") type = &value;
      else if (key == "tree") tree = &value;
      else if (key == "locked") locked = &value;
    }
  ++LYRICS_SEARCH_INDEX.items_read;
  Item item;
  item.id = *id;
  item.name = *name;
  item.key = _search_key(*name);
  item.gallery = _has_type(type, "image");
  item.sermon = tree && truthy(member(*tree, "sermon"));
  item.jianpu = _lyrics_song_is_jianpu(song);
  item.locked = locked && truthy(*locked);
  return item;
}

// The text of a string id, which is all a kept record can be found again by; empty for any other.
std::string_view _id_text(const Json& id) {
  return id.is_string() ? std::string_view(id.get_ref<const std::string&>()) : std::string_view();
}

std::string_view _string_id(const Json& record) { return _id_text(member(record, "id")); }

using IdPositions = std::unordered_map<std::string_view, std::size_t>;

// Positions by string id, for the ids that name exactly one of the `size` records: two records of
// one id cannot be told apart, so neither is ever taken for the other.
template <class IdAt>
IdPositions _unique_ids(std::size_t size, IdAt id_at) {
  IdPositions positions;
  std::unordered_map<std::string_view, bool> repeated;
  for (std::size_t i = 0; i < size; ++i) {
    const std::string_view id = id_at(i);
    if (id.empty()) continue;
    if (!positions.emplace(id, i).second) repeated[id] = true;
  }
  for (const auto& [id, unused] : repeated) positions.erase(id);
  return positions;
}

// Of library records (playlists, items).
IdPositions _unique_record_ids(const Json& records) {
  return _unique_ids(records.size(), [&](std::size_t i) { return _string_id(records[i]); });
}

// Of what the index kept (its playlists, their items).
template <class Kept>
IdPositions _unique_kept_ids(const std::vector<Kept>& kept) {
  return _unique_ids(kept.size(), [&](std::size_t i) { return _id_text(kept[i].id); });
}

// The items of `songs`. An item that was in the playlist before (`kept`, as the index had it) and
// that the changes did not name among `changed` is taken over as it was; every other one is read.
std::vector<Item> _playlist_items(const Json& songs, std::vector<Item> kept,
                                  const std::set<std::string, std::less<>>& changed) {
  const auto kept_by_id = _unique_kept_ids(kept);
  const auto song_by_id = _unique_record_ids(songs);
  std::vector<Item> items;
  items.reserve(songs.size());
  for (std::size_t s = 0; s < songs.size(); ++s) {
    const Json& song = songs[s];
    const std::string_view id = _string_id(song);
    if (!id.empty() && song_by_id.count(id) && !changed.count(id)) {
      auto found = kept_by_id.find(id);
      if (found != kept_by_id.end()) {
        items.push_back(std::move(kept[found->second]));
        continue;
      }
    }
    if (!lyrics_is_divider(song)) items.push_back(_search_item_of(song));
  }
  return items;
}

// Brings the index up to date for `revision`: every playlist's own fields are read again, and
// of its items only those that the noted changes touched, unless a change went unnoted.
void _update_search_index_locked(long long revision) {
  LyricsSearchIndex& index = LYRICS_SEARCH_INDEX;
  bool whole = index.pending.whole_library || LYRICS_SEARCH_INDEX_REV < 0 || revision < LYRICS_SEARCH_INDEX_REV;
  for (long long r = LYRICS_SEARCH_INDEX_REV + 1; !whole && r <= revision; ++r) whole = index.noted_revisions.count(r) == 0;
  std::vector<IndexedPlaylist> before = std::move(index.playlists);
  index.playlists.clear();
  const auto before_by_id = whole ? IdPositions() : _unique_kept_ids(before);
  static const std::set<std::string, std::less<>> no_ids;
  const Json& playlists = member(LYRICS, "playlists");
  if (playlists.is_array()) {
    const auto current_by_id = _unique_record_ids(playlists);
    for (std::size_t p = 0; p < playlists.size(); ++p) {
      const Json& playlist = playlists[p];
      const Json& songs = member(playlist, "songs");
      if (!songs.is_array()) continue;
      IndexedPlaylist entry{member(playlist, "id"), member(playlist, "name"), _lyrics_playlist_readonly(playlist), {}};
      const std::string_view id = _string_id(playlist);
      auto found = current_by_id.count(id) ? before_by_id.find(id) : before_by_id.end();
      if (found == before_by_id.end()) {
        entry.items = _playlist_items(songs, {}, no_ids);
      } else {
        std::vector<Item>& kept = before[found->second].items;
        auto touched = index.pending.playlists.find(id);
        if (touched == index.pending.playlists.end()) entry.items = std::move(kept);
        else if (touched->second.every_item) entry.items = _playlist_items(songs, {}, no_ids);
        else entry.items = _playlist_items(songs, std::move(kept), touched->second.item_ids);
      }
      index.playlists.push_back(std::move(entry));
    }
  }
  index.pending = LyricsTouched::nothing();
  index.noted_revisions.erase(index.noted_revisions.begin(), index.noted_revisions.upper_bound(revision));
  LYRICS_SEARCH_INDEX_REV = revision;
  _prune_search_keys_locked();
}

Json _search_item(const IndexedPlaylist& playlist, const Item& item) {
  return Json{{"playlistId", playlist.id},
              {"playlistName", playlist.name},
              {"songId", item.id},
              {"name", item.name},
              {"type", item.gallery ? "image" : "lyrics"},
              {"sermon", item.sermon},
              {"jianpu", item.jianpu},
              {"locked", item.locked},
              {"playlistLocked", playlist.locked}};
}

const Json& _list_or_empty(const Json& list) {
  static const Json empty = Json::array();
  return list.is_array() ? list : empty;
}

}  // namespace

LyricsTouched lyrics_list_touched(const std::string& playlist_id, const Json& before, const Json& after) {
  const Json& old_items = _list_or_empty(before);
  const Json& new_items = _list_or_empty(after);
  const auto old_by_id = _unique_record_ids(old_items);
  const auto new_by_id = _unique_record_ids(new_items);
  LyricsTouched touched;
  bool same_list = old_items.size() == new_items.size();
  for (std::size_t i = 0; i < new_items.size(); ++i) {
    const Json& item = new_items[i];
    const std::string_view id = _string_id(item);
    auto found = new_by_id.count(id) ? old_by_id.find(id) : old_by_id.end();
    const bool kept = found != old_by_id.end() && old_items[found->second] == item;
    same_list = same_list && kept && found->second == i;
    if (!kept) touched.item(playlist_id, lyrics_id_text(member(item, "id")));
  }
  if (!same_list) touched.list(playlist_id);
  return touched;
}

LyricsTouched lyrics_library_touched(const Json& before, const Json& after) {
  const Json& old_playlists = _list_or_empty(before);
  const Json& new_playlists = _list_or_empty(after);
  const auto old_by_id = _unique_record_ids(old_playlists);
  const auto new_by_id = _unique_record_ids(new_playlists);
  LyricsTouched touched;
  for (const Json& playlist : new_playlists) {
    const std::string_view id = _string_id(playlist);
    if (id.empty()) continue;  // a playlist without a string id is never kept by it
    auto found = new_by_id.count(id) ? old_by_id.find(id) : old_by_id.end();
    if (found == old_by_id.end()) touched.every_item(std::string(id));
    else touched.merge(lyrics_list_touched(std::string(id), member(old_playlists[found->second], "songs"), member(playlist, "songs")));
  }
  return touched;
}

LyricsTouched lyrics_summary_touched(const Json& summary) {
  return LyricsTouched().item(lyrics_id_text(member(summary, "playlistId")), lyrics_id_text(member(summary, "id")));
}

void note_lyrics_revision_locked(long long revision, const LyricsTouched& touched) {
  LyricsSearchIndex& index = LYRICS_SEARCH_INDEX;
  // Before the first search there is nothing to bring up to date: it builds the whole index.
  if (LYRICS_SEARCH_INDEX_REV < 0 || revision <= LYRICS_SEARCH_INDEX_REV) return note_lyrics_touched(touched);
  if (index.noted_revisions.size() >= _REVISIONS_NOTED_MAX) {
    index.noted_revisions.clear();
    index.pending = LyricsTouched::everything();
    return;
  }
  index.noted_revisions.insert(revision);
  index.pending.merge(touched);
}

void note_lyrics_touched(const LyricsTouched& touched) {
  std::lock_guard guard(LYRICS_LOCK);
  if (LYRICS_SEARCH_INDEX_REV >= 0) LYRICS_SEARCH_INDEX.pending.merge(touched);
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
  LyricsSearchIndex& index = LYRICS_SEARCH_INDEX;
  if (LYRICS_SEARCH_INDEX_REV != revision || !index.pending.empty()) _update_search_index_locked(revision);
  Json items = Json::array();
  std::int64_t matches = 0;
  for (const IndexedPlaylist& playlist : index.playlists)
    for (const Item& item : playlist.items) {
      if (item.key->find(query) == std::string::npos) continue;
      if (++matches <= wanted) items.push_back(_search_item(playlist, item));
    }
  return Json{{"items", std::move(items)}, {"limited", matches > wanted}};
}

}  // namespace corvale::lyrics

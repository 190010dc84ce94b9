#include "lyrics/library_views.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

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

constexpr std::size_t _CHANGES_NOTED_MAX = 256;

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
  if (index.keys_by_name.size() <= 2 * index.items.size() + 64) return;
  std::unordered_map<std::string, std::string> kept;
  for (LyricsSearchIndex::Item& item : index.items) {
    std::string text = item.name.is_string() ? item.name.get<std::string>() : value_text(item.name);
    auto found = kept.find(text);
    if (found == kept.end()) found = kept.emplace(std::move(text), *item.key).first;
    item.key = &found->second;
  }
  index.keys_by_name = std::move(kept);
}

// Equal texts (numbers that compare equal can still read differently).
bool _same_text(const Json& a, const Json& b) { return a.is_string() && b.is_string() && a == b; }

bool _has_type(const Json* type, std::string_view wanted) {
  return type && type->is_string() && type->get_ref<const std::string&>() == wanted;
}

// The item of a song that is not a divider, its members read in one pass over the record. An
// item whose id and name are those of `previous` keeps that item's key unfolded.
LyricsSearchIndex::Item _search_item_of(const Json& song, LyricsSearchIndex::Item previous) {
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
  LyricsSearchIndex::Item item;
  if (_same_text(previous.id, *id) && _same_text(previous.name, *name)) {
    item = std::move(previous);
  } else {
    item.id = *id;
    item.name = *name;
    item.key = _search_key(*name);
  }
  item.gallery = _has_type(type, "image");
  item.sermon = tree && truthy(member(*tree, "sermon"));
  item.jianpu = _lyrics_song_is_jianpu(song);
  item.locked = locked && truthy(*locked);
  return item;
}

// Items keep their place in the index unless items were added or removed before them.
void _rebuild_search_index_locked() {
  LyricsSearchIndex& index = LYRICS_SEARCH_INDEX;
  std::vector<LyricsSearchIndex::Item> previous = std::move(index.items);
  index.items.clear();
  index.items.reserve(previous.size());
  index.playlists.clear();
  const Json& playlists = member(LYRICS, "playlists");
  if (playlists.is_array()) {
    for (std::size_t p = 0; p < playlists.size(); ++p) {
      const Json& playlist = playlists[p];
      const Json& songs = member(playlist, "songs");
      if (!songs.is_array()) continue;
      index.playlists.push_back(
          {member(playlist, "id"), member(playlist, "name"), _lyrics_playlist_readonly(playlist), p});
      for (std::size_t s = 0; s < songs.size(); ++s) {
        if (lyrics_is_divider(songs[s])) continue;
        const std::size_t place = index.items.size();
        LyricsSearchIndex::Item item =
            _search_item_of(songs[s], place < previous.size() ? std::move(previous[place]) : LyricsSearchIndex::Item{});
        item.playlist = index.playlists.size() - 1;
        item.position = s;
        index.items.push_back(std::move(item));
      }
    }
  }
  _prune_search_keys_locked();
}

// Reads again the items that the changes after the index's revision changed in place; false
// when a change was not noted as such or an item is no longer where the index has it.
bool _update_changed_items_locked() {
  LyricsSearchIndex& index = LYRICS_SEARCH_INDEX;
  const Json& playlists = member(LYRICS, "playlists");
  for (auto noted = index.changed_in_place.upper_bound(LYRICS_SEARCH_INDEX_REV);
       noted != index.changed_in_place.end(); ++noted) {
    for (const std::string& id : noted->second) {
      bool found = false;
      for (LyricsSearchIndex::Item& item : index.items) {
        if (!item.id.is_string() || item.id.get_ref<const std::string&>() != id) continue;
        const std::size_t place = index.playlists[item.playlist].position;
        if (!playlists.is_array() || place >= playlists.size()) return false;
        const Json& songs = member(playlists[place], "songs");
        if (!songs.is_array() || item.position >= songs.size()) return false;
        const Json& song = songs[item.position];
        if (lyrics_is_divider(song) || !_same_text(member(song, "id"), item.id)) return false;
        const std::size_t playlist = item.playlist, position = item.position;
        item = _search_item_of(song, std::move(item));
        item.playlist = playlist;
        item.position = position;
        found = true;
      }
      if (!found) return false;
    }
  }
  return true;
}

// Brought up to date for the items changed in place when every change since its revision was
// noted so (an edit, a rename), else built again from the whole library.
void _update_search_index_locked(long long revision) {
  LyricsSearchIndex& index = LYRICS_SEARCH_INDEX;
  bool noted = LYRICS_SEARCH_INDEX_REV >= 0 && revision > LYRICS_SEARCH_INDEX_REV;
  for (long long r = LYRICS_SEARCH_INDEX_REV + 1; noted && r <= revision; ++r) noted = index.changed_in_place.count(r) > 0;
  if (!noted || !_update_changed_items_locked()) _rebuild_search_index_locked();
  index.changed_in_place.erase(index.changed_in_place.begin(), index.changed_in_place.upper_bound(revision));
  LYRICS_SEARCH_INDEX_REV = revision;
}

Json _search_item(const LyricsSearchIndex::Item& item) {
  const LyricsSearchIndex::Playlist& playlist = LYRICS_SEARCH_INDEX.playlists[item.playlist];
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

}  // namespace

void note_lyrics_items_changed_in_place(long long revision, std::vector<std::string> ids) {
  std::lock_guard guard(LYRICS_LOCK);
  auto& noted = LYRICS_SEARCH_INDEX.changed_in_place;
  // Notes that no search took up are only a shortcut: past a few hundred the next search
  // builds the index again anyway.
  if (noted.size() >= _CHANGES_NOTED_MAX) noted.clear();
  if (revision > LYRICS_SEARCH_INDEX_REV) noted[revision] = std::move(ids);
}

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
  for (const Json& line : lines) {
    // Trimming reads every character; a line that cannot be a header is passed over first.
    if (line.is_string() && line.get_ref<const std::string&>().find(JIANPU_META_OPENING) == std::string::npos) continue;
    if (JIANPU_META_RE.full_match(trim(line.is_string() ? line.get<std::string>() : value_text(line)))) return true;
  }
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
  if (LYRICS_SEARCH_INDEX_REV != revision) _update_search_index_locked(revision);
  Json items = Json::array();
  std::int64_t matches = 0;
  for (const LyricsSearchIndex::Item& item : LYRICS_SEARCH_INDEX.items) {
    if (item.key->find(query) == std::string::npos) continue;
    if (++matches <= wanted) items.push_back(_search_item(item));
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
  const std::string wanted = lyrics_request_text(song_id);
  std::lock_guard guard(LYRICS_LOCK);
  const Json& songs = member(_active_lyrics_playlist_locked(), "songs");
  if (songs.is_array()) {
    for (const Json& song : songs) {
      if (lyrics_id_text(member(song, "id")) != wanted) continue;
      if (wanted.empty() || !lyrics_is_gallery(song)) break;
      const Json& name = member(song, "name");
      return _lyrics_playlist_payload(Json::array({song}), false, truthy(name) ? name : Json("图集"));
    }
  }
  throw ValueError("找不到要导出的图集");
}

}  // namespace corvale::lyrics

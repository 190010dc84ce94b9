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

// Items keep their place in the index unless items were added or removed before them; an item
// whose id and name are those of the old item at its place keeps that item's key unfolded.
void _rebuild_search_index_locked(long long revision) {
  LyricsSearchIndex& index = LYRICS_SEARCH_INDEX;
  std::vector<LyricsSearchIndex::Item> previous = std::move(index.items);
  index.items.clear();
  index.items.reserve(previous.size());
  index.playlists.clear();
  const Json& playlists = member(LYRICS, "playlists");
  if (playlists.is_array()) {
    for (const Json& playlist : playlists) {
      const Json& songs = member(playlist, "songs");
      if (!songs.is_array()) continue;
      const std::size_t position = index.playlists.size();
      index.playlists.push_back(
          {member(playlist, "id"), member(playlist, "name"), _lyrics_playlist_readonly(playlist)});
      for (const Json& song : songs) {
        if (_lyrics_is_divider(song)) continue;
        const Json& id = member(song, "id");
        const Json& name = member(song, "name");
        const std::size_t place = index.items.size();
        LyricsSearchIndex::Item item;
        if (place < previous.size() && _same_text(previous[place].id, id) && _same_text(previous[place].name, name)) {
          item = std::move(previous[place]);
        } else {
          item.id = id;
          item.name = name;
          item.key = _search_key(name);
        }
        item.playlist = position;
        item.gallery = _lyrics_is_gallery(song);
        item.sermon = truthy(member(member(song, "tree"), "sermon"));
        item.jianpu = _lyrics_song_is_jianpu(song);
        item.locked = _lyrics_song_readonly(song);
        index.items.push_back(std::move(item));
      }
    }
  }
  _prune_search_keys_locked();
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
  if (LYRICS_SEARCH_INDEX_REV != revision) _rebuild_search_index_locked(revision);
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
  const std::string wanted = _lyrics_request_text(song_id);
  std::lock_guard guard(LYRICS_LOCK);
  const Json& songs = member(_active_lyrics_playlist_locked(), "songs");
  if (songs.is_array()) {
    for (const Json& song : songs) {
      if (_lyrics_id_text(member(song, "id")) != wanted) continue;
      if (wanted.empty() || !_lyrics_is_gallery(song)) break;
      const Json& name = member(song, "name");
      return _lyrics_playlist_payload(Json::array({song}), false, truthy(name) ? name : Json("图集"));
    }
  }
  throw ValueError("找不到要导出的图集");
}

}  // namespace corvale::lyrics

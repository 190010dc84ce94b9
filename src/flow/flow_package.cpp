/*
 * Exports one flow slot as a ZIP in two locked steps followed by unlocked file work. The slot is
 * first copied out of STORE, then its lyrics entries are resolved against LYRICS and the items
 * they refer to are saved once each. The manifest, image list and archive are built from those
 * copies, so neither lock is held while the file is written. STORE_LOCK is released before
 * LYRICS_LOCK is taken.
 */
#include "flow/flow_package.h"

#include <mutex>
#include <set>

#include "common/errors.h"
#include "common/safe_int.h"
#include "core/limits.h"
#include "core/records.h"
#include "flow/meeting_flow_slots.h"
#include "flow/meeting_flow_songs.h"
#include "lyrics/appearance_images.h"
#include "lyrics/playlist_format.h"
#include "packages/package_archive.h"
#include "packages/package_media.h"
#include "packages/package_names.h"

namespace corvale::flow {

namespace {

// Holds its own values rather than references, which lets the export rewrite the entries without
// touching the stored slot.
struct _FlowSlotCopy {
  std::string id, name, note, memo;
  Json items;
};

_FlowSlotCopy _copy_flow_slot(const Json& flow_id) {
  std::lock_guard guard(STORE_LOCK);
  flow::ActiveMeetingFlow active = flow::_active_meeting_flow_locked();
  std::string id = active.id;
  if (flow_id.is_string() && flow::meeting_flow_exists_locked(flow_id.get<std::string>())) id = flow_id.get<std::string>();
  _FlowSlotCopy slot;
  slot.id = id;
  slot.name = flow::_meeting_flow_display_name_locked(id);
  slot.note = value_text(member(member(STORE, "meetingFlowNotes"), id));
  slot.memo = value_text(member(member(STORE, "meetingFlowMemos"), id));
  const Json& items = member(STORE["meetingFlows"], id);
  // A slot without an item list becomes an empty array, which build_flow_package then refuses as
  // an empty flow.
  slot.items = items.is_array() ? items : Json::array();
  return slot;
}

std::string _flow_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value_text(value); }

// The entry pointed at the item it resolved to now (nine fields, in place when present, else
// appended); the origin fields keep the entry's own non-empty values.
void _rewrite_flow_entry(Json& entry, const Json& playlist, const Json& song) {
  std::string playlist_id = _flow_text(member(playlist, "id"));
  std::string playlist_name = _flow_text(member(playlist, "name"));
  std::string song_id = _flow_text(member(song, "id"));
  std::string song_name = _flow_text(member(song, "name"));
  // An entry that already carries an origin keeps it through repeated export and restore; one
  // without gets the current playlist and item. Each of the three fields falls back separately.
  auto origin = [&](const char* key, const std::string& fallback) {
    std::string own = _flow_text(member(entry, key));
    return own.empty() ? fallback : own;
  };
  std::string origin_playlist_id = origin("originPlaylistId", playlist_id);
  std::string origin_playlist_name = origin("originPlaylistName", playlist_name);
  std::string origin_song_id = origin("originSongId", song_id);
  entry["playlistId"] = playlist_id;
  entry["playlistName"] = playlist_name;
  entry["songId"] = song_id;
  entry["songName"] = song_name.empty() ? "未命名" : song_name;
  // Only the boolean true counts as a sermon mark here; other values give false.
  entry["sermon"] = member(member(song, "tree"), "sermon") == true;
  entry["gallery"] = member(song, "type") == "image";
  entry["originPlaylistId"] = origin_playlist_id;
  entry["originPlaylistName"] = origin_playlist_name;
  entry["originSongId"] = origin_song_id;
}

std::string _missing_flow_song_name(const Json& entry) {
  // The name stored in the entry is used for the message because the item itself could not be
  // found; the title is the second choice.
  for (const char* key : {"songName", "title"}) {
    std::string text = value_text(member(entry, key));
    if (!text.empty()) return text;
  }
  return "未命名";
}

// Rewrites every lyrics entry of `items` and returns one saved form per distinct item, deep
// copies that share nothing with the library.
Json _flow_dependencies_locked(Json& items) {
  Json songs = Json::array();
  std::set<std::pair<std::string, std::string>> seen;
  flow::FlowSongIndex library(member(LYRICS, "playlists"));
  for (Json& entry : items) {
    if (member(entry, "type") != "lyrics") continue;
    flow::ResolvedFlowSong found = library.resolve(entry);
    // One unresolved entry stops the whole export. Entries before it have been rewritten by then,
    // but only in the caller's copy.
    if (!found.playlist || !found.song) throw ValueError("流程内容不存在：《" + _missing_flow_song_name(entry) + "》");
    std::pair<std::string, std::string> key{_flow_text(member(*found.playlist, "id")), _flow_text(member(*found.song, "id"))};
    // The rewrite comes before the duplicate test, so a second entry for the same item is also
    // updated. Its ids then agree with the one saved dependency, which the restore requires.
    _rewrite_flow_entry(entry, *found.playlist, *found.song);
    if (!seen.insert(key).second) continue;
    Json dependency = lyrics::_lyrics_song_payload(*found.song);
    dependency["sourcePlaylistId"] = key.first;
    dependency["sourcePlaylistName"] = _flow_text(member(*found.playlist, "name"));
    dependency["sourceSongId"] = key.second;
    // When several entries share an item, the origin fields come from the first of them, because
    // later ones have already left the loop.
    for (const char* origin : {"originPlaylistId", "originPlaylistName", "originSongId"}) dependency[origin] = entry[origin];
    songs.push_back(std::move(dependency));
  }
  return songs;
}

}  // namespace

packages::PackageFile build_flow_package(const Json& flow_id) {
  _FlowSlotCopy slot = _copy_flow_slot(flow_id);
  // Tested before the library is locked or a file is created.
  if (slot.items.empty()) throw ValueError("流程为空，无需备份");
  Json songs;
  {
    std::lock_guard guard(LYRICS_LOCK);
    songs = _flow_dependencies_locked(slot.items);
  }
  Json dependencies = {{"format", LYRICS_PLAYLIST_FORMAT},
                       {"version", LYRICS_PLAYLIST_VERSION},
                       {"performanceLocked", false},
                       {"songs", songs}};
  // Works from the saved forms, so the images collected are those of the items in this package.
  packages::PackageMediaSources media = packages::_lyrics_media_package_sources(songs, "images");
  Json manifest = {{"format", FLOW_PACKAGE_FORMAT},
                   {"version", FLOW_PACKAGE_VERSION},
                   {"createdAt", packages::package_created_at()},
                   {"flow", {{"name", slot.name}, {"note", slot.note}, {"memo", slot.memo}, {"items", slot.items}}},
                   {"dependencies", dependencies},
                   {"assets", {{"lyricsMedia", media.media_map}}}};
  std::string path = packages::_write_package("corvale-flow-", manifest, lyrics::instance_data_dir(), media.files);
  // The limit applies to the finished archive, so the file has to be written before it can be
  // tested.
  packages::refuse_oversized_package(path, "流程 ZIP 超过 512 MB，无法导出");
  return {path, packages::_package_download_stem(slot.name, flow::_meeting_flow_default_name(slot.id)) + ".zip"};
}

}  // namespace corvale::flow

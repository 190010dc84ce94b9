/*
 * Rewrites the lyrics entries stored in STORE "meetingFlows" when the library items they refer to
 * change. The public functions build a per-entry change and hand it to one shared walk, which runs
 * it under STORE_LOCK and collects the ids of the slots it touched. That lock is released when the
 * walk returns, and only then do the ids go to the commit. A change must return true only when it
 * wrote something, because its answer decides which slots are reported.
 */
#include "flow/meeting_flow_song_sync.h"

#include <map>
#include <mutex>
#include <vector>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "flow/meeting_flow_changes.h"

namespace corvale::flow {

namespace {

constexpr std::size_t _PLAYLIST_NAME_MAX = 160;

bool _is_lyrics(const Json& entry) { return value_text(member(entry, "type")) == "lyrics"; }

// Library items keep this flag under "tree", while flow entries carry it at the top level.
bool _sermon_flag(const Json& song) { return truthy(member(member(song, "tree"), "sermon")); }

// Runs `change` on every lyrics entry of every slot under STORE_LOCK; the slots of the entries
// it changed, in slot order, each once.
template <class Change>
std::vector<std::string> _change_lyrics_entries(Change change) {
  std::vector<std::string> changed;
  std::lock_guard guard(STORE_LOCK);
  Json& flows = STORE["meetingFlows"];
  if (!flows.is_object()) return changed;
  for (auto& [flow_id, entries] : flows.items()) {
    if (!entries.is_array()) continue;
    bool slot_changed = false;
    // No early exit after the first hit: the same item can occur several times in a slot, and each
    // occurrence needs the change.
    for (Json& entry : entries)
      if (entry.is_object() && _is_lyrics(entry) && change(entry)) slot_changed = true;
    if (slot_changed) changed.push_back(flow_id);
  }
  return changed;
}

}  // namespace

bool meeting_flow_update_song(const std::string& playlist_id, const std::string& song_id, const std::string& name,
                              const Json& sermon, const Json& gallery) {
  bool wanted_sermon = truthy(sermon);
  bool wanted_gallery = truthy(gallery);
  std::vector<std::string> changed = _change_lyrics_entries([&](Json& entry) {
    if (member(entry, "playlistId") != playlist_id || member(entry, "songId") != song_id) return false;
    // Flags are compared by truth value, so an entry without "gallery" already counts as current
    // when false is wanted. An entry that is current is not written and does not mark its slot.
    bool current = member(entry, "songName") == name && member(entry, "title") == name &&
                   truthy(member(entry, "sermon")) == wanted_sermon && truthy(member(entry, "gallery")) == wanted_gallery;
    if (current) return false;
    entry["songName"] = name;
    entry["title"] = name;
    entry["sermon"] = wanted_sermon;
    entry["gallery"] = wanted_gallery;
    return true;
  });
  return _meeting_flow_commit_reference_changes(changed);
}

void meeting_flow_sync_restored_song_names(const std::string& playlist_id, const Json& previous_songs,
                                           const Json& restored_songs) {
  // Stays empty when the earlier value is no list; then each restored item with an id counts as
  // new.
  std::map<std::string, std::string> previous_names;
  if (previous_songs.is_array())
    for (const Json& song : previous_songs)
      previous_names[value_text(member(song, "id"))] = value_text(member(song, "name"));
  if (!restored_songs.is_array()) return;
  for (const Json& song : restored_songs) {
    std::string song_id = value_text(member(song, "id"));
    if (song_id.empty()) continue;
    std::string name = value_text(member(song, "name"));
    auto previous = previous_names.find(song_id);
    // With s1 "Grace" before, and s1 "Grace" and s2 "Hope" after, only s2 goes on to the update.
    if (previous != previous_names.end() && previous->second == name) continue;
    meeting_flow_update_song(playlist_id, song_id, name, _sermon_flag(song), value_text(member(song, "type")) == "image");
  }
}

bool meeting_flow_retarget_songs(const std::string& source_playlist_id, const std::string& target_playlist_id,
                                 const std::string& target_playlist_name, const Json& song_targets) {
  // Without targets it returns before the lock and the commit.
  if (!song_targets.is_object() || song_targets.empty()) return false;
  const Json targets = song_targets;
  std::string playlist_name = cut_code_points(target_playlist_name, _PLAYLIST_NAME_MAX);
  std::vector<std::string> changed = _change_lyrics_entries([&](Json& entry) {
    if (member(entry, "playlistId") != source_playlist_id) return false;
    // Looks up the old id, so it must run before "songId" is overwritten. Each entry is visited
    // once per call: with targets s1 to s2 and s2 to s3, an entry of s1 ends at s2.
    const Json& target = member(targets, value_text(member(entry, "songId")));
    if (!target.is_object()) return false;
    entry["songId"] = member(target, "id");
    entry["songName"] = member(target, "name");
    entry["title"] = member(target, "name");
    entry["playlistId"] = target_playlist_id;
    entry["playlistName"] = playlist_name;
    return true;
  });
  return _meeting_flow_commit_reference_changes(changed);
}

}  // namespace corvale::flow

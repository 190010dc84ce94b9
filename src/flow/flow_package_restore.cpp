/*
 * Restores a flow package into the library and one flow slot. The archive is first read and
 * checked into a staged record, then the target slot is chosen and the merge is planned; refusals
 * up to that point come before any image is stored. Images are then stored and the items
 * normalised again with their new references. Finally the library is merged, the slot is replaced
 * and the result is committed. STORE_LOCK and LYRICS_LOCK are taken one after the other, never
 * together, so the merge step finds its records again by id instead of keeping pointers from the
 * plan.
 */
#include "flow/flow_package_restore.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "flow/flow_dependency_match.h"
#include "flow/flow_package.h"
#include "flow/meeting_flow_changes.h"
#include "flow/meeting_flow_entries.h"
#include "flow/meeting_flow_slots.h"
#include "flow/meeting_flow_undo.h"
#include "lyrics/conflict_policies.h"
#include "lyrics/import_commit.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/media_store.h"
#include "lyrics/playlist_format.h"
#include "packages/package_archive.h"
#include "packages/package_media.h"
#include "store/setting_normalizers.h"

namespace corvale::flow {

namespace {

// Exclusive upper limit, in milliseconds, for the backup time given by the caller. Zero, negative
// values and values from this limit on are replaced by the file's modification time.
constexpr std::int64_t _BACKUP_TIME_BOUND = 10000000000000;
constexpr std::size_t _MEMO_MAX = 4000;

using SourceKey = std::pair<std::string, std::string>;

// A refusal carries a null value and a message. The status is 400 unless given: 423 stands for a
// locked playlist and 500 for a failure to save.
FlowRestoreResult _restore_refused(std::string message, int status = 400) { return {nullptr, std::move(message), status}; }

std::string _restore_text(const Json& value) { return value_text(value); }

// raw_songs, normalized and source_keys run in parallel: index i is the same dependency in all
// three, and the merge plan stores such indexes. Reordering or filtering one of them alone would
// attach items to the wrong entries.
struct _StagedFlowPackage {
  std::int64_t backup_timestamp = 0;
  std::string flow_name, flow_note, flow_memo;
  Json items, dependencies, raw_songs, normalized;
  std::vector<SourceKey> source_keys;
  Json default_font;
  packages::StagedMedia staged_media;
  std::string target_flow_id;
};

// Joins seconds and nanoseconds into milliseconds: 12 s and 345678901 ns give 12345. It returns 0
// when the file cannot be examined, and later steps treat 0 as no known time.
std::int64_t _package_time_ms(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// Reads and checks the archive in the fixed order; every refusal is a ValueError.
void _read_flow_package(const std::string& path, _StagedFlowPackage& staged) {
  packages::PackageArchive archive(path);
  auto [manifest, infos] = packages::_package_json(archive);
  if (member(manifest, "format") != FLOW_PACKAGE_FORMAT ||
      safe_int(member(manifest, "version"), 0) != FLOW_PACKAGE_VERSION)
    throw ValueError("不是澄岚投屏流程 ZIP");
  const Json& flow = member(manifest, "flow");
  if (!flow.is_object()) throw ValueError("流程 ZIP 的流程数据无效");
  const Json& items = member(flow, "items");
  if (!items.is_array() || items.size() > static_cast<std::size_t>(MEETING_FLOW_MAX_ITEMS))
    throw ValueError("流程 ZIP 的流程数据无效");
  staged.items = flow::norm_meeting_flow(items);
  // The normaliser may leave out entries it cannot use. A shorter result is refused, since the
  // restored flow would otherwise lose entries without notice.
  if (staged.items.size() < items.size()) throw ValueError("流程 ZIP 的流程数据无效");
  staged.flow_name = trim(_restore_text(member(flow, "name")));
  staged.flow_note = trim(_restore_text(member(flow, "note")));
  staged.flow_memo = _restore_text(member(flow, "memo"));
  // Lengths are counted in code points, not bytes, so Chinese text gets the same allowance as
  // Latin text. Name and note are measured after trimming, the memo as it stands.
  if (code_point_count(staged.flow_name) > static_cast<std::size_t>(MEETING_FLOW_NAME_MAX) ||
      code_point_count(staged.flow_note) > static_cast<std::size_t>(MEETING_FLOW_NOTE_MAX) ||
      code_point_count(staged.flow_memo) > _MEMO_MAX)
    throw ValueError("流程 ZIP 的名称或备注过长");
  const Json& dependencies = member(manifest, "dependencies");
  if (!dependencies.is_object() || member(dependencies, "format") != LYRICS_PLAYLIST_FORMAT ||
      safe_int(member(dependencies, "version"), 0) != LYRICS_PLAYLIST_VERSION || !member(dependencies, "songs").is_array())
    throw ValueError("流程 ZIP 的引用内容无效");
  staged.dependencies = dependencies;
  staged.raw_songs = dependencies["songs"];
  std::set<SourceKey> seen;
  Json scopes = Json::array();
  for (const Json& song : staged.raw_songs) {
    if (!song.is_object()) throw ValueError("流程 ZIP 的引用内容无效");
    SourceKey key{_restore_text(member(song, "sourcePlaylistId")), _restore_text(member(song, "sourceSongId"))};
    // The pair of source playlist id and source item id is the key that joins flow entries to
    // dependencies in every later step, so both halves must be present and no pair may occur
    // twice.
    if (key.first.empty() || key.second.empty() || !seen.insert(key).second) throw ValueError("流程 ZIP 的引用内容无效");
    staged.source_keys.push_back(key);
    scopes.push_back(key.first);
  }
  staged.default_font = lyrics::lyrics_default_font();
  staged.normalized = Json::array();
  if (!staged.raw_songs.empty()) {
    // This first result serves for matching and for counting lines. What enters the library is
    // normalised again after the image references have been remapped.
    lyrics::CheckedJson checked = lyrics::_normalize_lyrics_playlist(dependencies, staged.default_font, scopes);
    if (!checked.ok()) throw ValueError(checked.error);
    staged.normalized = *checked.value;
  }
  std::set<SourceKey> expected;
  for (const Json& entry : staged.items)
    if (member(entry, "type") == "lyrics") expected.insert({_restore_text(member(entry, "playlistId")), _restore_text(member(entry, "songId"))});
  // The sets must agree in both directions. Two entries naming (p1, s1) with one such dependency
  // pass; an entry without its dependency is refused, and so is a dependency no entry uses.
  if (expected != seen) throw ValueError("流程 ZIP 的引用内容不完整");
  const Json& assets = member(manifest, "assets");
  Json media_map = assets.is_object() ? member(assets, "lyricsMedia") : Json();
  // Read while the archive is still open, since the archive object ends with this function.
  staged.staged_media =
      packages::_read_package_lyrics_media(archive, infos, staged.raw_songs, media_map, "images", "流程 ZIP");
}

// The library's answer for each dependency once merged: the playlist and item an entry now names.
struct _ResolvedDependency {
  // Holds copied text rather than pointers, so the values outlive the swaps and appends made in
  // the library.
  std::string playlist_id, playlist_name, song_id, song_name;
  bool sermon = false, gallery = false;
};

_ResolvedDependency _resolved_dependency(const Json& playlist, const Json& song) {
  return {_restore_text(member(playlist, "id")), _restore_text(member(playlist, "name")), _restore_text(member(song, "id")),
          _restore_text(member(song, "name")), truthy(member(song, "tree")) && truthy(member(member(song, "tree"), "sermon")),
          member(song, "type") == "image"};
}

// A record found again by its ids after other records may have moved.
struct _ItemHandle {
  std::string playlist_id, song_id;
};

// The caller must hold LYRICS_LOCK, and the pointer is good only until the playlist list itself
// changes.
Json* _restore_playlist_locked(const std::string& id) {
  Json& playlists = LYRICS["playlists"];
  for (Json& playlist : playlists)
    if (_restore_text(member(playlist, "id")) == id) return &playlist;
  return nullptr;
}

Json* _restore_song_locked(const _ItemHandle& handle) {
  Json* playlist = _restore_playlist_locked(handle.playlist_id);
  if (!playlist || !(*playlist)["songs"].is_array()) return nullptr;
  for (Json& song : (*playlist)["songs"])
    if (_restore_text(member(song, "id")) == handle.song_id) return &song;
  return nullptr;
}

// The dependencies fall into three groups: matched to an existing item, to be added, or sharing an
// added item through aliases. A matched item that is locked appears in resolved but not in
// replacements.
struct _MergePlan {
  std::map<SourceKey, _ItemHandle> resolved;  // matched items, locked ones included
  std::vector<std::pair<_ItemHandle, std::size_t>> replacements;  // distinct existing items, first dependency's index
  std::vector<std::size_t> missing;
  std::map<SourceKey, SourceKey> aliases;
};

std::int64_t _restore_line_count(const Json& song) { return lyrics::lyrics_song_line_count(song); }

// Classification and the lock, size and line tests, under one holding of LYRICS_LOCK.
std::optional<FlowRestoreResult> _plan_locked(const _StagedFlowPackage& staged, _MergePlan& plan) {
  // The repair of the active playlist id may add members to LYRICS: it runs before any
  // reference into the library is taken.
  lyrics::_active_lyrics_playlist_locked();
  const Json& playlists = LYRICS["playlists"];
  std::set<std::pair<std::string, std::string>> targets;
  std::map<std::pair<std::string, std::string>, SourceKey> missing_by_content;
  for (std::size_t i = 0; i < staged.raw_songs.size(); ++i) {
    const SourceKey& key = staged.source_keys[i];
    flow::FlowDependencyMatch match =
        flow::_find_existing_flow_dependency(staged.raw_songs[i], staged.normalized[i], playlists);
    if (match) {
      const Json& playlist = playlists[*match.playlist];
      const Json& song = playlist["songs"][*match.song];
      _ItemHandle handle{_restore_text(member(playlist, "id")), _restore_text(member(song, "id"))};
      plan.resolved[key] = handle;
      // A read-only item keeps its library content, yet it is already in resolved, so the flow
      // entry will still point at it.
      if (lyrics::_lyrics_song_readonly(song)) continue;
      // When two dependencies match the same library item, only the first one replaces it.
      if (targets.insert({handle.playlist_id, handle.song_id}).second) plan.replacements.push_back({handle, i});
      continue;
    }
    // Missing dependencies with the same name key and content type are added once. If 0 and 2 are
    // alike, missing holds 0 and the key of 2 becomes an alias for the key of 0.
    std::pair<std::string, std::string> content{lyrics::_lyrics_song_key(staged.normalized[i]),
                                                flow::_flow_dependency_type(staged.normalized[i])};
    auto held = missing_by_content.find(content);
    if (held != missing_by_content.end()) {
      plan.aliases[key] = held->second;
    } else {
      missing_by_content[content] = key;
      plan.missing.push_back(i);
    }
  }
  Json& target = lyrics::_active_lyrics_playlist_locked();
  std::vector<std::string> readonly;
  for (const auto& [handle, index] : plan.replacements) {
    const Json* playlist = _restore_playlist_locked(handle.playlist_id);
    // A locked playlist refuses the whole restore, unlike a locked item, which is merely left as
    // it is. The active playlist is tested only when something has to be added to it.
    if (playlist && lyrics::_lyrics_playlist_readonly(*playlist)) readonly.push_back(_restore_text(member(*playlist, "name")));
  }
  if (!plan.missing.empty() && lyrics::_lyrics_playlist_readonly(target)) readonly.push_back(_restore_text(member(target, "name")));
  if (!readonly.empty()) return _restore_refused("歌单已锁定：" + readonly.front(), 423);
  const Json& target_songs = member(target, "songs");
  std::size_t count = target_songs.is_array() ? target_songs.size() : 0;
  // Only additions count here, because a replacement leaves the number of items unchanged.
  if (count + plan.missing.size() > static_cast<std::size_t>(MAX_LYRIC_SONGS))
    return _restore_refused("当前歌单不能超过 " + std::to_string(MAX_LYRIC_SONGS) + " 项");
  std::map<std::string, std::int64_t> deltas;
  for (const auto& [handle, index] : plan.replacements) {
    const Json* song = _restore_song_locked(handle);
    // A replacement contributes the difference between new and old. Growing an item from 40 to 55
    // lines gives 15, and adding a 30-line item to the same playlist makes 45.
    deltas[handle.playlist_id] += _restore_line_count(staged.normalized[index]) - (song ? _restore_line_count(*song) : 0);
  }
  for (std::size_t index : plan.missing) deltas[_restore_text(member(target, "id"))] += _restore_line_count(staged.normalized[index]);
  for (const Json& playlist : playlists) {
    std::int64_t total = lyrics::lyrics_songs_line_total(member(playlist, "songs"));
    auto delta = deltas.find(_restore_text(member(playlist, "id")));
    if (delta != deltas.end()) total += delta->second;
    if (total > MAX_LYRIC_LINES) return _restore_refused("歌单复制后的诗歌总行数不能超过 " + std::to_string(MAX_LYRIC_LINES));
  }
  return std::nullopt;
}

std::string _restore_cut(const std::string& text, std::size_t limit) { return cut_code_points(text, limit); }

// The entries pointed at the library's records, from the resolved values; nothing is changed here.
Json _pointed_entries(const _StagedFlowPackage& staged, const std::map<SourceKey, _ResolvedDependency>& resolved) {
  // The pointers refer to the staged dependencies, which stay unchanged throughout this function.
  std::map<SourceKey, const Json*> dependency_by_source;
  for (std::size_t i = 0; i < staged.raw_songs.size(); ++i) dependency_by_source[staged.source_keys[i]] = &staged.raw_songs[i];
  Json items = staged.items;
  for (Json& entry : items) {
    if (member(entry, "type") != "lyrics") continue;
    SourceKey key{_restore_text(member(entry, "playlistId")), _restore_text(member(entry, "songId"))};
    auto found = resolved.find(key);
    if (found == resolved.end()) continue;
    const _ResolvedDependency& target = found->second;
    const Json& dependency = *dependency_by_source.at(key);
    // Read before songName is overwritten, because the title test below needs the name the package
    // used.
    std::string old_name = _restore_text(member(entry, "songName"));
    // The package's source fields become the entry's origin, and the dependency's own origin
    // fields fill in only where a source field is empty.
    auto first_of = [&](const char* own, const char* origin) {
      std::string text = _restore_text(member(dependency, own));
      return text.empty() ? _restore_text(member(dependency, origin)) : text;
    };
    entry["playlistId"] = target.playlist_id;
    entry["playlistName"] = target.playlist_name;
    entry["songId"] = target.song_id;
    entry["songName"] = target.song_name;
    entry["sermon"] = target.sermon;
    entry["gallery"] = target.gallery;
    entry["originPlaylistId"] = _restore_cut(first_of("sourcePlaylistId", "originPlaylistId"), 80);
    entry["originPlaylistName"] = _restore_cut(trim(first_of("sourcePlaylistName", "originPlaylistName")), 160);
    entry["originSongId"] = _restore_cut(first_of("sourceSongId", "originSongId"), 80);
    std::string title = _restore_text(member(entry, "title"));
    // A title that merely repeated the old item name follows the new name; a title worded
    // differently is kept.
    if (title.empty() || title == old_name) entry["title"] = target.song_name;
  }
  return items;
}

// Merges into the library: every new value is made first, then swapped in, so a failure while
// preparing leaves the library as it was. Returns the entries pointed at the merged records, and
// gives the names of imported locked items and the items replaced or added.
Json _apply_library_locked(const _StagedFlowPackage& staged, const _MergePlan& plan, const Json& incoming, Json& locked_names,
                           LyricsTouched& touched) {
  lyrics::_active_lyrics_playlist_locked();
  Json& target = lyrics::_active_lyrics_playlist_locked();
  std::map<SourceKey, _ResolvedDependency> resolved;
  // These pointers lead into the library's item arrays, so nothing may be added or removed there
  // until the swaps are done.
  std::vector<std::pair<Json*, Json>> replaced;
  for (const auto& [handle, index] : plan.replacements) {
    // LYRICS_LOCK was released after planning, so the item is looked up again by its ids.
    Json* song = _restore_song_locked(handle);
    if (!song) continue;
    Json copy = incoming[index];
    // The existing item keeps its id, so other references to it still hold, and its own lock
    // state. Everything else comes from the package.
    copy["id"] = (*song)["id"];
    copy["locked"] = truthy(member(*song, "locked"));
    touched.item(handle.playlist_id, handle.song_id);
    replaced.emplace_back(song, std::move(copy));
  }
  for (const auto& [key, handle] : plan.resolved) {
    const Json* playlist = _restore_playlist_locked(handle.playlist_id);
    const Json* song = _restore_song_locked(handle);
    if (!playlist || !song) continue;
    // The swap has not happened yet, so a replaced item must be described from its new copy;
    // otherwise the entry would receive the old name and type.
    auto fresh = std::find_if(replaced.begin(), replaced.end(), [&](const auto& pair) { return pair.first == song; });
    resolved[key] = _resolved_dependency(*playlist, fresh != replaced.end() ? fresh->second : *song);
  }
  Json imported = Json::array();
  std::map<SourceKey, _ResolvedDependency> imported_by_source;
  for (std::size_t index : plan.missing) {
    imported.push_back(incoming[index]);
    imported_by_source[staged.source_keys[index]] = _resolved_dependency(target, incoming[index]);
    // Only added items contribute locked names, since a replaced item keeps the lock state it had
    // in the library.
    if (truthy(member(incoming[index], "locked"))) locked_names.push_back(member(incoming[index], "name"));
  }
  // Runs after all additions are recorded, because at() throws when the key an alias refers to is
  // not there.
  for (const auto& [alias, held] : plan.aliases) imported_by_source[alias] = imported_by_source.at(held);
  for (const auto& [key, value] : imported_by_source) resolved[key] = value;
  Json items = _pointed_entries(staged, resolved);

  // Swaps come before the appends: growing the target's array can move its items and would leave
  // the collected pointers dangling.
  for (auto& [song, copy] : replaced) song->swap(copy);
  Json& songs = target["songs"];
  if (!songs.is_array()) songs = Json::array();
  for (Json& song : imported) {
    touched.item(_restore_text(member(target, "id")), _restore_text(member(song, "id")));
    songs.push_back(std::move(song));
  }
  return items;
}

void _replace_slot_locked(const _StagedFlowPackage& staged, const Json& items, const Json& locked_names) {
  flow::ActiveMeetingFlow active = flow::_active_meeting_flow_locked();
  const std::string& id = staged.target_flow_id;
  // Copied before the slot is overwritten, because the undo record needs the previous entries.
  Json before = member(active.flows, id).is_array() ? active.flows[id] : Json::array();
  bool delete_locked = truthy(member(member(STORE, "meetingFlowDeleteLocks"), id));
  Json names = member(STORE, "lyricsLockedNames").is_array() ? STORE["lyricsLockedNames"] : Json::array();
  for (const Json& name : locked_names) names.push_back(name);
  names = store::norm_lyrics_locked_names(names);
  flow::record_meeting_flow_undo_locked(id, before);
  STORE["meetingFlows"][id] = items;
  STORE["activeMeetingFlowId"] = id;
  // The slot's delete lock protects its name and note. The entries, memo and backup time are
  // replaced regardless.
  if (!delete_locked) {
    // A name equal to the slot's default is not stored; the member is erased, just as for an empty
    // name.
    if (!staged.flow_name.empty() && staged.flow_name != flow::_meeting_flow_default_name(id))
      STORE["meetingFlowNames"][id] = staged.flow_name;
    else
      STORE["meetingFlowNames"].erase(id);
    if (!staged.flow_note.empty())
      STORE["meetingFlowNotes"][id] = staged.flow_note;
    else
      STORE["meetingFlowNotes"].erase(id);
  }
  if (!staged.flow_memo.empty())
    STORE["meetingFlowMemos"][id] = staged.flow_memo;
  else
    STORE["meetingFlowMemos"].erase(id);
  if (staged.backup_timestamp > 0) STORE["meetingFlowBackupTimes"][id] = staged.backup_timestamp;
  // The backup's own time, not the moment of the restore, is passed on as the modified time; null
  // is passed when no time is known.
  flow::_set_meeting_flow_modified_locked(id, staged.backup_timestamp > 0 ? Json(staged.backup_timestamp) : Json(), false);
  STORE["lyricsLockedNames"] = names;
}

}  // namespace

FlowRestoreResult restore_flow_package(const std::string& package_path, const FlowRestoreOptions& options) {
  _StagedFlowPackage staged;
  staged.backup_timestamp = safe_int(options.backup_time, 0);
  if (staged.backup_timestamp <= 0 || staged.backup_timestamp >= _BACKUP_TIME_BOUND)
    staged.backup_timestamp = _package_time_ms(package_path);
  try {
    _read_flow_package(package_path, staged);
  } catch (const ValueError& refusal) {
    return _restore_refused(refusal.what());
  } catch (const packages::ZipFormatError&) {
    return _restore_refused("流程 ZIP 无效或已损坏");
  } catch (const std::system_error&) {
    return _restore_refused("流程 ZIP 无效或已损坏");
  }

  std::int64_t local_timestamp = 0;
  bool target_has_items = false;
  {
    std::lock_guard guard(STORE_LOCK);
    flow::ActiveMeetingFlow active = flow::_active_meeting_flow_locked();
    // The flow name in the package selects the slot. Without a matching slot the active one is
    // used, unless the caller expects a particular slot.
    std::optional<std::string> named = flow::_meeting_flow_name_target_locked(staged.flow_name);
    if (options.expected_flow_id.is_string()) {
      // An empty optional also differs from the expected id, so a package whose name leads to no
      // slot is refused and the next line has a value to read.
      if (named != options.expected_flow_id.get<std::string>()) return _restore_refused("流程 ZIP 名称与目标流程不一致");
      staged.target_flow_id = *named;
    } else {
      staged.target_flow_id = named ? *named : active.id;
    }
    if (!STORE["meetingFlowModifiedTimes"].is_object()) STORE["meetingFlowModifiedTimes"] = Json::object();
    local_timestamp = safe_int(member(STORE["meetingFlowModifiedTimes"], staged.target_flow_id), 0);
    const Json& items = member(active.flows, staged.target_flow_id);
    target_has_items = items.is_array() && !items.empty();
  }
  // A backup time of 1000 against a local time of 2000 is answered with "older" and status 200,
  // leaving library and slot entries unchanged; the caller can repeat the request with
  // force_older. Equal times go ahead, as does a target slot without entries.
  if (options.protect_newer && !options.force_older && staged.backup_timestamp > 0 &&
      staged.backup_timestamp < local_timestamp && target_has_items)
    return {Json{{"older", true}, {"backupTime", staged.backup_timestamp}, {"targetFlowId", staged.target_flow_id}}, "", 200};

  _MergePlan plan;
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Locks and limits are tested before images are stored, so these refusals leave no image files
    // to remove.
    if (auto refusal = _plan_locked(staged, plan)) return *refusal;
  }

  // Constructed before the library and the slot are changed; its commit is called after both
  // changes.
  lyrics::ImportSnapshot before;
  std::set<std::string> created;
  Json incoming = Json::array();
  if (!staged.raw_songs.empty()) {
    std::optional<FlowRestoreResult> refusal;
    try {
      // created collects the media this step adds, so a refusal below can discard exactly those
      // and leave earlier images alone.
      Json remapped = packages::_remap_package_lyrics_media(staged.dependencies, staged.staged_media, &created);
      Json scopes = Json::array();
      for (const SourceKey& key : staged.source_keys) scopes.push_back(key.first);
      // The same font and scopes are used as in the first pass. The plan's indexes are applied to
      // this result, so it must keep the order of the dependencies.
      lyrics::CheckedJson checked = lyrics::_normalize_lyrics_playlist(remapped, staged.default_font, scopes);
      if (checked.ok()) incoming = *checked.value;
      else refusal = _restore_refused(checked.error);
    } catch (const ValueError& failure) {
      refusal = _restore_refused(failure.what());
    } catch (const std::system_error&) {
      refusal = _restore_refused(disk_write_failure_message("保存流程图片失败"), 500);
    }
    // Failures are gathered in refusal rather than returned from the handlers, so a normaliser
    // error and both exceptions share one cleanup.
    if (refusal) {
      lyrics::_discard_created_lyrics_media(created);
      return *refusal;
    }
  }

  Json items;
  Json locked_names = Json::array();
  LyricsTouched touched;
  {
    std::lock_guard guard(LYRICS_LOCK);
    // The library comes first because the slot needs the returned entries, which already carry the
    // ids of the merged items.
    items = _apply_library_locked(staged, plan, incoming, locked_names, touched);
  }
  {
    std::lock_guard guard(STORE_LOCK);
    _replace_slot_locked(staged, items, locked_names);
  }
  // The revision bump, the clearing of the active entry and the notification come after a
  // successful commit, so they are not issued for a restore that reports a failed save.
  if (std::optional<std::string> failure = before.commit(created)) return _restore_refused(*failure, 500);
  flow::clear_meeting_flow_active_entry();
  if (!staged.raw_songs.empty()) lyrics::bump_lyrics_rev(touched, nullptr, nullptr, "flow");
  if (options.notify_change) flow::meeting_flow_touch();
  // The counts cover distinct library items: aliases do not raise the first, and matched read-only
  // items appear in neither.
  return {Json{{"importedSongCount", plan.missing.size()},
               {"updatedSongCount", plan.replacements.size()},
               {"targetFlowId", staged.target_flow_id}},
          "",
          200,
          true};
}

}  // namespace corvale::flow

/*
 * Restores a playlist package in stages: read and check it in memory, plan the merge against the
 * current library, store the images of the accepted songs, then restore the playlist and commit.
 * Everything up to the plan leaves the library untouched, so refusals there need no cleanup. Once
 * images are being stored, `created` records the new files, and a failed store or restore discards
 * them. STATE_LOCK and LYRICS_LOCK are held only for short reads, and neither is held here while
 * images are processed.
 */
#include "packages/playlist_package_restore.h"

#include <mutex>
#include <set>
#include <system_error>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "lyrics/conflict_policies.h"
#include "lyrics/import_commit.h"
#include "lyrics/library_merge.h"
#include "lyrics/library_state.h"
#include "lyrics/media_cleanup.h"
#include "lyrics/media_store.h"
#include "lyrics/playlist_format.h"
#include "lyrics/playlist_restore.h"
#include "packages/package_media.h"

namespace corvale::packages {

namespace {

constexpr std::string_view _COUNT_KEYS[] = {"importedCount", "duplicateCount", "replacedCount",
                                            "renamedCount",  "skippedCount",   "protectedCount"};

// Carries neither library state nor payload, just the message and its status.
PlaylistPackageOutcome _refused(std::string message, int status = 400) { return {nullptr, nullptr, std::move(message), status}; }

// `staged` stays empty when `items` holds an error, so `items` must be checked first.
struct _Package {
  Json playlist;
  lyrics::CheckedJson items;
  StagedMedia staged;
};

// Reads the manifest, checks the playlist and stages every referenced image; the archive is
// closed when this returns.
_Package _read_package(const std::string& package_path) {
  packages::PackageArchive archive(package_path);
  auto [manifest, infos] = packages::_package_json(archive);
  if (member(manifest, "format") != PLAYLIST_PACKAGE_FORMAT ||
      safe_int(member(manifest, "version"), 0) != PLAYLIST_PACKAGE_VERSION)
    throw ValueError("不是澄岚投屏歌单 ZIP");
  _Package package;
  package.playlist = member(manifest, "playlist");
  Json font = DEFAULT_LYRICS_FONT;
  {
    // The font is copied so that the lock is free again before the playlist is checked and the
    // images are recompressed.
    std::lock_guard guard(STATE_LOCK);
    if (STATE.contains("lyricsFont")) font = STATE["lyricsFont"];
  }
  package.items = lyrics::_normalize_lyrics_playlist(package.playlist, font);
  // A bad playlist is handed back, not thrown, and saves the work of reading its images.
  if (!package.items.ok()) return package;
  const Json& assets = member(manifest, "assets");
  // A null map is refused by the call below, even when no song uses an image.
  Json media_map = assets.is_object() ? member(assets, "lyricsMedia") : Json();
  package.staged = packages::_read_package_lyrics_media(archive, infos, member(package.playlist, "songs"), media_map,
                                                      "images", "歌单 ZIP");
  return package;
}

}  // namespace

PlaylistPackageOutcome restore_playlist_package(const std::string& package_path, const std::string& conflict_policy) {
  _Package package;
  // The ValueError messages are meant for the user and pass through; damaged archives and file
  // errors share one general message.
  try {
    package = _read_package(package_path);
  } catch (const ValueError& refusal) {
    return _refused(refusal.what());
  } catch (const ZipFormatError&) {
    return _refused("歌单 ZIP 无效或已损坏");
  } catch (const std::system_error&) {
    return _refused("歌单 ZIP 无效或已损坏");
  }
  if (!package.items.ok()) return _refused(package.items.error);

  std::string imported_name = lyrics::_lyrics_playlist_name(member(package.playlist, "name"));
  lyrics::CheckedJson plan;
  std::string target_name;
  {
    // `target` points into LYRICS and is valid only under this lock, so the name is copied out and
    // the plan is made before it is released.
    std::lock_guard guard(LYRICS_LOCK);
    const Json* target = nullptr;
    const Json& playlists = member(LYRICS, "playlists");
    if (!imported_name.empty() && playlists.is_array())
      for (const Json& playlist : playlists)
        if (case_fold(value_text(member(playlist, "name"), "")) == case_fold(imported_name)) {
          target = &playlist;
          break;
        }
    // A named package that matches no playlist keeps a null target and is merged against an empty
    // list; only a nameless one goes to the active playlist.
    if (!target && imported_name.empty()) target = &lyrics::_active_lyrics_playlist_locked();
    if (target) target_name = value_text(member(*target, "name"), "");
    const Json& target_songs = target ? member(*target, "songs") : Json();
    plan = lyrics::_merge_lyrics_import_items(target_songs.is_array() ? target_songs : Json::array(),
                                              *package.items.value, conflict_policy);
  }
  if (!plan.ok()) return _refused(plan.error);
  Json& steps = *plan.value;
  std::string shown_name = imported_name.empty() ? target_name : imported_name;
  // The user has to choose a conflict policy first; the plan is returned as a normal answer with
  // nothing stored.
  if (member(steps, "requiresChoice") == true) {
    steps["targetName"] = shown_name;
    return {nullptr, steps, "", 200};
  }

  // The indexes are positions in the package's own song list: with [0, 2] out of three songs, the
  // first and third are taken.
  std::set<std::int64_t> accepted;
  for (const Json& index : member(steps, "acceptedIndexes"))
    if (index.is_number_integer()) accepted.insert(index.get<std::int64_t>());
  Json selection = package.playlist;
  Json taken = Json::array();
  const Json& package_songs = member(package.playlist, "songs");
  if (package_songs.is_array())
    for (std::size_t index = 0; index < package_songs.size(); ++index)
      if (accepted.count(static_cast<std::int64_t>(index))) taken.push_back(package_songs[index]);
  selection["songs"] = taken;
  // With no song left to add, the plan's counts are the whole answer, and neither images nor
  // playlist are touched.
  if (taken.empty()) {
    Json summary = {{"name", shown_name}, {"songs", Json::array()}};
    for (std::string_view key : _COUNT_KEYS) summary[std::string(key)] = member(steps, key);
    return {nullptr, summary, "", 200, true};
  }

  // Images used only by songs that were not accepted are dropped here, so they never reach the
  // store.
  std::set<std::string> wanted = lyrics::_lyrics_media_ids_from_songs(taken);
  packages::StagedMedia staged;
  for (auto& pair : package.staged)
    if (wanted.count(pair.first)) staged.push_back(std::move(pair));
  lyrics::ImportSnapshot before;
  std::set<std::string> created;
  Json payload;
  // `created` is filled as each image is saved, so after a failure part way it names the files
  // already written and they can be removed.
  try {
    payload = packages::_remap_package_lyrics_media(selection, staged, &created);
  } catch (const ValueError& refusal) {
    lyrics::_discard_created_lyrics_media(created);
    return _refused(refusal.what());
  } catch (const std::system_error&) {
    lyrics::_discard_created_lyrics_media(created);
    return _refused(disk_write_failure_message("保存歌单图片失败"), 500);
  }

  const Json& policies = member(steps, "acceptedConflictPolicies");
  std::string accepted_policy = lyrics::_lyrics_conflict_policy_value(policies.is_array() ? policies : Json::array());
  // LYRICS_LOCK was released after the plan, so the library may have changed since; the restore
  // can therefore still fail or ask for a choice.
  lyrics::LyricsRestoreOutcome restored = lyrics::restore_lyrics_playlist(payload, accepted_policy);
  // Both outcomes discard the new images. An error returns at once, while a request for a choice
  // goes on to the final return with its payload unchanged.
  if (!restored.error.empty() || member(restored.payload, "requiresChoice") == true) {
    lyrics::_discard_created_lyrics_media(created);
    if (!restored.error.empty()) return _refused(restored.error, restored.status);
  } else if (std::optional<std::string> failure = before.commit(created)) {
    return _refused(*failure, 500);
  }
  // The restore saw only the accepted songs, so its counts would miss the others: with ten songs
  // and three accepted, it knows of three. The plan's counts cover the whole package and replace
  // them.
  if (restored.payload.is_object() && member(restored.payload, "requiresChoice") != true)
    for (std::string_view key : _COUNT_KEYS) restored.payload[std::string(key)] = member(steps, key);
  return {restored.lyrics, restored.payload, "", restored.status};
}

}  // namespace corvale::packages

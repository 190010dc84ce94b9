/*
 * Replaces the lines of several songs in the active playlist as one all-or-nothing edit. The
 * request is checked first without the lock; then, under LYRICS_LOCK, every change is validated
 * into a separate set, and only when all have passed is the undo snapshot taken and the playlist
 * written. The outcome carries the snapshot and the touched items back to the caller.
 */
#include "lyrics/bulk_edits.h"

#include <unordered_map>
#include <unordered_set>

#include "common/safe_int.h"
#include "core/records.h"
#include "lyrics/library_history.h"
#include "lyrics/library_state.h"
#include "lyrics/playlist_items.h"

namespace corvale::lyrics {

LyricsBulkEditOutcome update_lyrics_songs(const Json& raw_changes, const Json& default_font) {
  // A refusal carries no result and no snapshot, and each one returns before the first write.
  auto refuse = [](std::string error, int status) {
    return LyricsBulkEditOutcome{nullptr, std::move(error), status, nullptr, {}};
  };
  constexpr const char* invalid = "跨歌替换内容无效";
  if (!raw_changes.is_array() || raw_changes.empty() || raw_changes.size() > static_cast<std::size_t>(MAX_LYRIC_SONGS))
    return refuse(invalid, 400);
  // Points into `raw_changes` instead of copying the lines, so the request must stay unchanged
  // until the function returns.
  std::vector<std::pair<std::string, const Json*>> changes;
  std::unordered_set<std::string> seen;
  for (const Json& entry : raw_changes) {
    if (!entry.is_object()) return refuse(invalid, 400);
    std::string id = lyrics_request_text(member(entry, "songId"));
    const Json& lines = member(entry, "lines");
    // A song named twice refuses the whole request, since the two sets of lines would compete.
    if (id.empty() || !seen.insert(id).second || !lines.is_array()) return refuse(invalid, 400);
    changes.emplace_back(std::move(id), &lines);
  }

  std::lock_guard guard(LYRICS_LOCK);
  if (truthy(member(LYRICS, "performanceLocked"))) return refuse("演出保护已开启", 423);
  Json& songs = _active_lyrics_playlist_locked()["songs"];
  std::unordered_map<std::string, std::size_t> by_id;
  if (songs.is_array())
    for (std::size_t i = 0; i < songs.size(); ++i) by_id[lyrics_id_text(member(songs[i], "id"))] = i;

  // Holds positions in `songs`, which stay valid because the lock is held to the end and no song
  // is added or removed.
  std::vector<std::pair<std::size_t, Json>> change_set;
  std::int64_t skipped_locked = 0;
  for (const auto& [id, lines] : changes) {
    auto found = by_id.find(id);
    if (found == by_id.end() || lyrics_is_divider(songs[found->second]) || lyrics_is_gallery(songs[found->second]))
      return refuse("找不到要编辑的歌曲", 404);
    const Json& song = songs[found->second];
    if (_lyrics_song_readonly(song)) {
      // A read-only song does not fail the request; it is skipped and counted, and its new lines
      // are not validated.
      ++skipped_locked;
      continue;
    }
    const std::string name = value_text(member(song, "name"));
    // Only these members pass through the normaliser, so the song's other members cannot be
    // altered by it.
    Json raw{{"name", member(song, "name")},
             {"lines", *lines},
             {"sermonWrapChars", song.contains("sermonWrapChars") ? song["sermonWrapChars"] : Json(0)}};
    CheckedJson checked = _normalize_lyrics_songs(Json::array({raw}), default_font);
    if (!checked.ok()) return refuse("《" + name + "》：" + checked.error, 400);
    Json validated = std::move((*checked.value)[0]);
    const Json& current = member(song, "lines");
    // Compares normalised lines, so an edit that changes nothing is dropped and creates no undo
    // step.
    if (validated["lines"] != (current.is_array() ? current : Json::array()))
      change_set.emplace_back(found->second, std::move(validated));
  }
  if (change_set.empty())
    return {Json{{"updatedCount", 0}, {"updatedSongIds", Json::array()}, {"skippedLocked", skipped_locked}}, {}, 200,
            nullptr, {}};

  // Applies only the differences: with 100 lines in the playlist, a song going from 10 to 14 gives
  // 104. The sum is tested once at the end, so one song may grow while another shrinks.
  std::int64_t total = lyrics_songs_line_total(songs);
  for (const auto& [position, validated] : change_set)
    total += lyrics_song_line_count(validated) - lyrics_song_line_count(songs[position]);
  if (total > MAX_LYRIC_LINES) return refuse("歌单诗歌总行数不能超过 " + std::to_string(MAX_LYRIC_LINES), 400);

  // Has to come before the loop below, or undo would restore the edited lines.
  Json snapshot = _lyrics_undo_snapshot_locked("bulk-edit");
  const std::string playlist_id = lyrics_id_text(member(_active_lyrics_playlist_locked(), "id"));
  LyricsTouched touched;
  Json updated_ids = Json::array();
  for (auto& [position, validated] : change_set) {
    Json& song = songs[position];
    for (const char* key : {"lines", "tree", "outputLineCount", "sermonWrapChars"}) song[key] = std::move(validated[key]);
    // Drops the value stored beside the old lines, so that it does not remain with the new ones.
    song.erase("_pagesCache");
    updated_ids.push_back(member(song, "id"));
    touched.item(playlist_id, lyrics_id_text(member(song, "id")));
  }
  const std::size_t updated = change_set.size();
  return {Json{{"updatedCount", updated}, {"updatedSongIds", std::move(updated_ids)}, {"skippedLocked", skipped_locked}},
          {},
          200,
          std::move(snapshot),
          std::move(touched)};
}

}  // namespace corvale::lyrics

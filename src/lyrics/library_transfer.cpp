/*
 * Moves or copies the selected items of the active playlist into another one, in two phases under
 * one hold of LYRICS_LOCK. The first phase finds the target, picks the candidates, matches them by
 * song key against the target and turns the conflict policy into a list of planned steps. It ends
 * early with a refusal, or with a request for a choice when the plan leaves conflicts open. The
 * second phase starts after the target's song and line limits have passed; it writes the steps
 * into the target and, for a move, rebuilds the source and its indexes. No item of either playlist
 * changes before that point.
 */
#include "lyrics/library_transfer.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/random.h"
#include "common/safe_int.h"
#include "core/limits.h"
#include "core/records.h"
#include "lyrics/conflict_policies.h"
#include "lyrics/library_state.h"

namespace corvale::lyrics {

namespace {

LyricsTransferOutcome _refused(std::string error, int status) { return {nullptr, std::move(error), status, {}}; }

// The plan keeps positions and its own copy of the item, so a refusal after planning leaves the
// source and target items as they were.
struct _Step {
  std::size_t source;                    // position in the source list
  Json incoming;                         // the item as it lands in the target
  std::optional<std::size_t> replaced;   // position in the target of the item it replaces
};

}  // namespace

std::unordered_set<std::string> lyrics_wanted_ids(const Json& song_ids) {
  std::unordered_set<std::string> wanted_ids;
  if (!song_ids.is_array()) return wanted_ids;
  // The cap counts entries, not distinct ids: blank and repeated entries use up places too, so 500
  // entries with the same id yield one wanted id.
  for (std::size_t i = 0; i < song_ids.size() && i < MAX_LYRICS_TRANSFER_IDS; ++i) {
    std::string id = value_text(song_ids[i]);
    if (!id.empty()) wanted_ids.insert(std::move(id));
  }
  return wanted_ids;
}

LyricsTransferOutcome transfer_lyrics_playlist_items(const Json& song_ids, const Json& target_playlist_id,
                                                     const std::string& action, const Json& conflict_policy) {
  const std::unordered_set<std::string> wanted_ids = lyrics_wanted_ids(song_ids);
  if (action != "move" && action != "copy") return _refused("歌单项目操作无效", 400);
  const bool move = action == "move";
  LyricsConflictPlan plan = _lyrics_conflict_policy_plan(conflict_policy);
  if (!plan.policy_error.empty()) return _refused(plan.policy_error, 400);
  // Blank ids were dropped from the set, so an item without an id can't be selected further down.
  if (wanted_ids.empty()) return _refused("找不到选中项目", 404);

  // Held until the return: the references, pointers and positions below point into LYRICS and hold
  // only while no one else changes it.
  std::lock_guard guard(LYRICS_LOCK);
  Json& source_playlist = _active_lyrics_playlist_locked();
  Json& playlists = LYRICS["playlists"];
  const std::string target_id = value_text(target_playlist_id);
  Json* target_playlist = nullptr;
  for (Json& playlist : playlists)
    if (lyrics_id_text(member(playlist, "id")) == target_id) {
      target_playlist = &playlist;
      break;
    }
  if (!target_playlist) return _refused("找不到歌单", 404);
  // Compares addresses, not ids. From here on source and target are two different lists, so
  // appending to one can't disturb reading the other.
  if (target_playlist == &source_playlist) return _refused("目标歌单不能是当前歌单", 400);
  if (_lyrics_playlist_readonly(*target_playlist)) return _refused("目标歌单已锁定", 423);
  // A locked source blocks a move but not a copy, which leaves the source as it is.
  if (move && _lyrics_playlist_readonly(source_playlist)) return _refused("当前歌单已锁定", 423);

  Json& source = source_playlist["songs"];
  Json& target = (*target_playlist)["songs"];
  // A songs value that isn't a list counts as an empty playlist, so the loops, sizes and push_back
  // below can rely on arrays.
  if (!source.is_array()) source = Json::array();
  if (!target.is_array()) target = Json::array();
  std::vector<std::size_t> candidates;
  std::int64_t selected = 0, locked_count = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (!wanted_ids.count(lyrics_id_text(member(source[i], "id")))) continue;
    ++selected;
    // Locked items hold back a move only. With 3 selected and 2 locked, a move goes on with 1 and
    // reports lockedCount 2; with all 3 locked it is refused with 423, while a copy takes all 3.
    if (move && _lyrics_song_readonly(source[i])) ++locked_count;
    else candidates.push_back(i);
  }
  if (selected == 0) return _refused("找不到选中项目", 404);
  if (candidates.empty()) return _refused("选中项目已锁定", 423);

  std::unordered_map<std::string, std::size_t> target_by_key;
  // If the target already holds two songs of one key, the later position wins. Dividers get no
  // key, so they never count as duplicates.
  for (std::size_t i = 0; i < target.size(); ++i)
    if (!lyrics_is_divider(target[i])) target_by_key[_lyrics_song_key(target[i])] = i;
  std::unordered_map<std::size_t, std::size_t> duplicates;  // source position -> target position
  std::vector<std::string> duplicate_names;
  std::int64_t protected_in_duplicates = 0;
  for (std::size_t position : candidates) {
    if (lyrics_is_divider(source[position])) continue;
    auto found = target_by_key.find(_lyrics_song_key(source[position]));
    if (found == target_by_key.end()) continue;
    // Two source items of one key both point at the same target position; the planning loop below
    // sorts that out.
    duplicates[position] = found->second;
    duplicate_names.push_back(value_text(member(source[position], "name")));
    if (_lyrics_song_readonly(target[found->second])) ++protected_in_duplicates;
  }
  // The answer to this request is an ordinary 200 result with nothing changed. With 5 duplicates
  // and 2 item policies, duplicateCount is 3.
  if (lyrics_policy_needs_choice(plan, duplicates.size())) {
    return {Json{{"requiresChoice", true},
                 {"action", action},
                 {"targetPlaylistId", (*target_playlist)["id"]},
                 {"targetName", member(*target_playlist, "name")},
                 {"duplicateCount", duplicates.size() - plan.item_policies.size()},
                 {"duplicateNames", lyrics_undecided_names(plan, duplicate_names)},
                 {"protectedCount", protected_in_duplicates},
                 {"lockedCount", locked_count}},
            {},
            200,
            {}};
  }

  // Renamed items avoid the target's names and the names of every candidate, so that no two
  // items of one name end up in the target.
  LyricsKeySet used_keys;
  for (const auto& [key, position] : target_by_key) used_keys.insert(key);
  for (std::size_t position : candidates)
    if (!lyrics_is_divider(source[position])) used_keys.insert(_lyrics_song_key(source[position]));
  std::unordered_set<std::string> target_ids;
  for (const Json& song : target) target_ids.insert(lyrics_id_text(member(song, "id")));

  std::unordered_set<std::string> placed_keys;
  std::unordered_set<std::size_t> replaced_positions;
  std::vector<_Step> steps;
  std::int64_t replaced = 0, renamed = 0, skipped = 0, protected_count = 0;
  // Counts duplicates, not candidates, and runs in the same order as duplicate_names, so the k-th
  // item policy meets the k-th duplicate.
  std::size_t k = 0;
  for (std::size_t position : candidates) {
    auto duplicate = duplicates.find(position);
    std::string policy;
    if (duplicate != duplicates.end()) policy = lyrics_policy_for_duplicate(plan, k++);
    if (duplicate != duplicates.end() && policy == "skip") {
      ++skipped;
      continue;
    }
    // A locked target item is not overwritten. The item counts as protected and as skipped, so
    // protectedCount is a part of skippedCount.
    if (duplicate != duplicates.end() && policy == "replace" && _lyrics_song_readonly(target[duplicate->second])) {
      ++protected_count;
      ++skipped;
      continue;
    }
    _Step step{position, source[position], std::nullopt};
    bool still_duplicate = duplicate != duplicates.end();
    const bool divider = lyrics_is_divider(step.incoming);
    // A source that itself holds two items of one name must not make one overwrite the other
    // or land twice under that name: the later one gets a free name.
    const bool name_taken = !divider && (still_duplicate ? replaced_positions.count(duplicate->second) > 0
                                                         : placed_keys.count(_lyrics_song_key(step.incoming)) > 0);
    // Example: source and target hold a song A, the source twice, under "replace". The first A
    // takes the target's place; the second finds that position in replaced_positions, gets a free
    // name and is appended.
    if ((still_duplicate && policy == "rename") || name_taken) {
      step.incoming["name"] = _lyrics_transfer_unique_name(member(step.incoming, "name"), used_keys);
      ++renamed;
      still_duplicate = false;
    }
    // Taken after a possible rename, so the set holds the names under which items really land.
    if (!divider) placed_keys.insert(_lyrics_song_key(step.incoming));
    if (still_duplicate) replaced_positions.insert(duplicate->second);
    if (still_duplicate) {
      // The incoming item takes over the id of the item it replaces, so a reference to that id in
      // the target still finds an item.
      step.incoming["id"] = member(target[duplicate->second], "id");
      step.replaced = duplicate->second;
      ++replaced;
    } else if (!move) {
      // The original stays in the source under its own id, so the copy needs a new one.
      step.incoming["id"] = uuid4_hex();
    } else if (target_ids.count(lyrics_id_text(member(step.incoming, "id")))) {
      // The target already holds this id: one id must never name two items of one playlist.
      step.incoming["id"] = uuid4_hex();
    }
    // Recorded at once, so that of two moved items sharing an id the first keeps it and the second
    // gets a new one.
    target_ids.insert(lyrics_id_text(member(step.incoming, "id")));
    steps.push_back(std::move(step));
  }

  std::size_t appended = 0;
  // Limits are checked on the future list: a replacement swaps line counts and adds no song. A
  // target of 900 lines whose 40-line song gives way to one of 60 comes to 920. No position is
  // replaced twice, so nothing is subtracted twice.
  std::int64_t lines = lyrics_songs_line_total(target);
  for (const _Step& step : steps) {
    if (step.replaced) lines -= lyrics_song_line_count(target[*step.replaced]);
    else ++appended;
    lines += lyrics_song_line_count(step.incoming);
  }
  if (target.size() + appended > static_cast<std::size_t>(MAX_LYRIC_SONGS))
    return _refused("歌单不能超过 " + std::to_string(MAX_LYRIC_SONGS) + " 首", 400);
  if (lines > MAX_LYRIC_LINES)
    return _refused("目标歌单的诗歌总行数不能超过 " + std::to_string(MAX_LYRIC_LINES), 400);

  const std::int64_t current_index = safe_int(member(LYRICS, "songIndex"), 0);
  const std::string source_id = lyrics_id_text(member(source_playlist, "id"));
  LyricsTouched touched;
  if (move && !steps.empty()) touched.list(source_id);
  Json flow_targets = Json::object();
  std::unordered_set<std::size_t> moved;
  for (_Step& step : steps) {
    if (move) {
      // Maps the id an item had in the source to its id and name in the target. It must be read
      // before the item is moved out below; a copy leaves the map empty.
      flow_targets[lyrics_id_text(member(source[step.source], "id"))] =
          Json{{"id", member(step.incoming, "id")}, {"name", member(step.incoming, "name")}};
      moved.insert(step.source);
    }
    touched.item(target_id, lyrics_id_text(member(step.incoming, "id")));
    // Replacing in place and appending at the end both leave the other planned positions valid.
    if (step.replaced) target[*step.replaced] = std::move(step.incoming);
    else target.push_back(std::move(step.incoming));
  }
  if (move && !steps.empty()) {
    Json kept = Json::array();
    // The current item stays current if it remains: with A B C D at index 2, moving A puts C at 1.
    // If the current item itself leaves, the old number stays: moving C leaves index 2 on D, and
    // moving A and C leaves B D with 2 clamped to 1.
    std::int64_t new_index = current_index;
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (moved.count(i)) continue;
      // An index outside the playlist matches no item and is clamped below.
      if (static_cast<std::int64_t>(i) == current_index) new_index = static_cast<std::int64_t>(kept.size());
      kept.push_back(std::move(source[i]));
    }
    source = std::move(kept);
    const auto last = static_cast<std::int64_t>(source.size()) - 1;
    // The empty case is split off because last would be -1, and std::clamp needs a lower bound no
    // greater than the upper one.
    LYRICS["songIndex"] = source.empty() ? 0 : std::clamp<std::int64_t>(new_index, 0, last);
    LYRICS["pageIndex"] = 0;
  }
  // transferredCount includes replaced and renamed items. If the policy skipped all candidates it
  // is 0, still with status 200, and the source and indexes are untouched.
  return {Json{{"action", action},
               {"sourcePlaylistId", source_playlist["id"]},
               {"targetPlaylistId", (*target_playlist)["id"]},
               {"targetName", member(*target_playlist, "name")},
               {"flowTargets", std::move(flow_targets)},
               {"transferredCount", steps.size()},
               {"duplicateCount", duplicates.size()},
               {"replacedCount", replaced},
               {"renamedCount", renamed},
               {"skippedCount", skipped},
               {"protectedCount", protected_count},
               {"lockedCount", locked_count}},
          {},
          200,
          std::move(touched)};
}

}  // namespace corvale::lyrics

/*
 * Merges an incoming item list into a copy of a target list and returns either the merged list
 * with its counts or a request for decisions. A first pass only reads both lists and finds the
 * duplicates by key; the second moves the incoming items into the copy and applies one policy to
 * each duplicate. Policies are matched by position, so both passes have to meet the same
 * duplicates in the same order. The target itself stays unchanged, also when a limit refuses the
 * result.
 */
#include "lyrics/library_merge.h"

#include <unordered_map>

#include "common/safe_int.h"
#include "core/limits.h"
#include "lyrics/conflict_policies.h"

namespace corvale::lyrics {

namespace {

Json _choice_request(const LyricsConflictPlan& plan, const std::vector<std::string>& duplicate_names,
                     std::int64_t protected_count) {
  // With 5 duplicates and 2 entries in item_policies this reports 3, while protectedCount still
  // covers all 5.
  return Json{{"requiresChoice", true},
              {"duplicateCount", duplicate_names.size() - plan.item_policies.size()},
              {"duplicateNames", lyrics_undecided_names(plan, duplicate_names)},
              {"protectedCount", protected_count}};
}

}  // namespace

// A pending choice is an accepted result too, so a caller has to look for "requiresChoice" before
// it reads "songs".
CheckedJson _merge_lyrics_import_items(const Json& target_songs, Json incoming_songs, const Json& conflict_policy) {
  LyricsConflictPlan plan = _lyrics_conflict_policy_plan(conflict_policy);
  if (!plan.policy_error.empty()) return refuse_checked(plan.policy_error);
  // Items carry whole parse trees: the lists are read in place and each item is copied once.
  const Json no_items = Json::array();
  // no_items is a named object so that both branches are lvalues; a temporary here would turn the
  // expression into a copy of the whole list.
  const Json& target = target_songs.is_array() ? target_songs : no_items;
  Json& incoming = incoming_songs.is_array() ? incoming_songs : (incoming_songs = Json::array());

  // First pass: which incoming items are duplicates, of the target or of an earlier incoming item.
  std::unordered_map<std::string, const Json*> probe;
  // Assignment lets the last of several target items with one key win, as the index of the second
  // pass does.
  for (const Json& song : target)
    if (!lyrics_is_divider(song)) probe[_lyrics_song_key(song)] = &song;
  std::vector<std::string> duplicate_names;
  std::int64_t protected_in_probe = 0;
  for (const Json& song : incoming) {
    if (lyrics_is_divider(song)) continue;
    std::string key = _lyrics_song_key(song);
    auto found = probe.find(key);
    if (found != probe.end()) {
      duplicate_names.push_back(value_text(member(song, "name")));
      if (_lyrics_song_readonly(*found->second)) ++protected_in_probe;
    } else {
      probe.emplace(std::move(key), &song);
    }
  }
  if (lyrics_policy_needs_choice(plan, duplicate_names.size()))
    return accept_checked(_choice_request(plan, duplicate_names, protected_in_probe));

  // Second pass: build the new list.
  Json songs = target;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < songs.size(); ++i)
    if (!lyrics_is_divider(songs[i])) index[_lyrics_song_key(songs[i])] = i;
  // Free names avoid the target's names and the names of every incoming item, so that a renamed
  // duplicate never takes the name of an item still to come.
  LyricsKeySet used_keys;
  for (const auto& [key, position] : index) used_keys.insert(key);
  for (const Json& song : incoming)
    if (!lyrics_is_divider(song)) used_keys.insert(_lyrics_song_key(song));

  std::int64_t replaced = 0, renamed = 0, skipped = 0, protected_count = 0;
  std::size_t k = 0;
  // Positions in the incoming list, dividers included; accepted_policies gets an entry only for
  // renamed or replaced items, so it can be shorter.
  Json accepted_indexes = Json::array();
  Json accepted_policies = Json::array();
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    Json song = std::move(incoming[i]);
    if (lyrics_is_divider(song)) {
      songs.push_back(std::move(song));
      accepted_indexes.push_back(i);
      continue;
    }
    std::string key = _lyrics_song_key(song);
    auto found = index.find(key);
    if (found == index.end()) {
      // The size before the push is the position the item is about to take: 3 when songs holds 3
      // items.
      index.emplace(std::move(key), songs.size());
      used_keys.insert(_lyrics_song_key(song));
      songs.push_back(std::move(song));
      accepted_indexes.push_back(i);
      continue;
    }
    // k counts duplicates, not items, and advances for skipped ones too: for a divider, a new song
    // and two duplicates, the duplicates take policies 0 and 1.
    const std::string policy = lyrics_policy_for_duplicate(plan, k++);
    if (policy.empty()) {
      // A duplicate nobody decided about is never overwritten: ask again instead.
      return accept_checked(_choice_request(plan, duplicate_names, protected_in_probe));
    }
    if (policy == "skip") {
      ++skipped;
      continue;
    }
    if (policy == "rename") {
      song["name"] = _lyrics_transfer_unique_name(member(song, "name"), used_keys);
      // The entry under the old key stays, so a further item with that key still counts as a
      // duplicate.
      index[_lyrics_song_key(song)] = songs.size();
      songs.push_back(std::move(song));
      accepted_indexes.push_back(i);
      accepted_policies.push_back(policy);
      ++renamed;
      continue;
    }
    Json& counterpart = songs[found->second];
    if (_lyrics_song_readonly(counterpart)) {
      ++protected_count;
      ++skipped;
      continue;
    }
    // The replacement keeps the place and id of the item it overwrites.
    song["id"] = member(counterpart, "id");
    counterpart = std::move(song);
    accepted_indexes.push_back(i);
    accepted_policies.push_back(policy);
    ++replaced;
  }

  if (songs.size() > static_cast<std::size_t>(MAX_LYRIC_SONGS))
    return refuse_checked("歌单不能超过 " + std::to_string(MAX_LYRIC_SONGS) + " 首");
  if (lyrics_songs_line_total(songs) > MAX_LYRIC_LINES)
    return refuse_checked("歌单复制后的诗歌总行数不能超过 " + std::to_string(MAX_LYRIC_LINES));

  // Counted before the list is moved into the result below, which would leave it empty.
  const std::size_t imported = accepted_indexes.size();
  return accept_checked(Json{{"songs", std::move(songs)},
                      {"acceptedIndexes", std::move(accepted_indexes)},
                      {"acceptedConflictPolicies", std::move(accepted_policies)},
                      {"importedCount", imported},
                      {"duplicateCount", duplicate_names.size()},
                      {"replacedCount", replaced},
                      {"renamedCount", renamed},
                      {"skippedCount", skipped},
                      {"protectedCount", protected_count}});
}

}  // namespace corvale::lyrics

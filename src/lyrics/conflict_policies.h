#pragma once
// The same-name rule (two items are the same item when their trimmed, case-folded names are
// equal), free names for a duplicate, and the conflict policy text a client sends to decide
// what happens to duplicates: "" (ask), "replace", "rename", "skip" or "mixed:" + one letter
// (r, n, s) per duplicate.
#include <string>
#include <unordered_set>
#include <vector>

#include "common/json.h"

namespace corvale::lyrics {

using LyricsKeySet = std::unordered_set<std::string>;

inline constexpr std::size_t MAX_LYRICS_DUPLICATE_NAMES = 20;

// The same-name key of an item (its "name" trimmed and case-folded).
std::string _lyrics_song_key(const Json& song);

// A free name derived from `name` whose key is not in `used_keys`; the key is added to the set.
std::string _lyrics_transfer_unique_name(const Json& name, LyricsKeySet& used_keys);

struct LyricsConflictPlan {
  std::string default_policy;               // "", "replace", "rename" or "skip"
  std::vector<std::string> item_policies;   // one word per letter of a "mixed:" policy
  std::string policy_error;                 // "同名项目处理方式无效" for a text that is no policy
};
LyricsConflictPlan _lyrics_conflict_policy_plan(const Json& value);

// "mixed:" + one letter per policy word (other values dropped), or "" when no letter results.
std::string _lyrics_conflict_policy_value(const Json& policies);

// The policy for duplicate `k`: its own entry, else the default ("" means undecided).
std::string lyrics_policy_for_duplicate(const LyricsConflictPlan& plan, std::size_t k);
// Whether `duplicate_count` duplicates leave some without a decision.
bool lyrics_policy_needs_choice(const LyricsConflictPlan& plan, std::size_t duplicate_count);
// The names of the undecided duplicates (from the first one without its own entry), at most 20.
Json lyrics_undecided_names(const LyricsConflictPlan& plan, const std::vector<std::string>& duplicate_names);

}  // namespace corvale::lyrics

/*
 * Turns a client's answer about same-name items into a plan and reads the decisions back by
 * position. Parsing yields one default word, a list of words, or an error text with nothing
 * decided. The lookup, the needs-choice check and the undecided list then read that plan, where an
 * empty word means no decision yet. Numbered names for duplicates are made separately, against a
 * key set that grows with each one handed out.
 */
#include "lyrics/conflict_policies.h"

#include "common/random.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "lyrics/playlist_items.h"
#include "store/setting_normalizers.h"

namespace corvale::lyrics {

namespace {

constexpr std::string_view _INVALID_POLICY = "同名项目处理方式无效";
constexpr std::string_view _MIXED = "mixed:";

}  // namespace

std::string _lyrics_song_key(const Json& song) { return store::norm_lyrics_song_name(member(song, "name")); }

std::string _lyrics_transfer_unique_name(const Json& name, LyricsKeySet& used_keys) {
  std::string base = cut_code_points(trim(value_text(name, "未命名")), MAX_LYRICS_SONG_NAME);
  if (base.empty()) base = "未命名";
  for (int n = 2; n <= MAX_LYRIC_SONGS + 1; ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    // The base gives up as many code points as the suffix takes (4 for " (2)"), so the number is
    // never cut off and the name stays within MAX_LYRICS_SONG_NAME.
    std::string candidate =
        trim_right(cut_code_points(base, MAX_LYRICS_SONG_NAME - code_point_count(suffix))) + suffix;
    // The insert tests and claims the key in one step: with the keys of "A" and "A (2)" taken, n =
    // 2 fails and "A (3)" is returned.
    if (used_keys.insert(store::norm_lyrics_song_name(candidate)).second) return candidate;
  }
  return trim_right(cut_code_points(base, 151)) + "-" + uuid4_hex().substr(0, 8);
}

LyricsConflictPlan _lyrics_conflict_policy_plan(const Json& value) {
  const std::string text = trim(value_text(value));
  if (text.empty() || text == "replace" || text == "rename" || text == "skip") return {text, {}, {}};
  LyricsConflictPlan invalid{{}, {}, std::string(_INVALID_POLICY)};
  if (!starts_with(text, _MIXED)) return invalid;
  const std::string letters = text.substr(_MIXED.size());
  if (letters.empty()) return invalid;
  LyricsConflictPlan plan;
  for (char letter : letters) {
    switch (letter) {
      case 'r': plan.item_policies.emplace_back("replace"); break;
      case 'n': plan.item_policies.emplace_back("rename"); break;
      case 's': plan.item_policies.emplace_back("skip"); break;
      // One unknown letter refuses the whole text: "mixed:rx" does not even settle its first
      // duplicate.
      default: return invalid;
    }
  }
  // The default stays empty here, so "mixed:rs" settles duplicates 0 and 1 while a third is still
  // undecided.
  return plan;
}

std::string _lyrics_conflict_policy_value(const Json& policies) {
  std::string letters;
  if (policies.is_array()) {
    for (const Json& word : policies) {
      if (!word.is_string()) continue;
      const auto& text = word.get_ref<const std::string&>();
      if (text == "replace") letters += 'r';
      else if (text == "rename") letters += 'n';
      else if (text == "skip") letters += 's';
    }
  }
  return letters.empty() ? std::string() : std::string(_MIXED) + letters;
}

std::string lyrics_policy_for_duplicate(const LyricsConflictPlan& plan, std::size_t k) {
  return k < plan.item_policies.size() ? plan.item_policies[k] : plan.default_policy;
}

bool lyrics_policy_needs_choice(const LyricsConflictPlan& plan, std::size_t duplicate_count) {
  return duplicate_count > 0 && plan.default_policy.empty() && plan.item_policies.size() < duplicate_count;
}

Json lyrics_undecided_names(const LyricsConflictPlan& plan, const std::vector<std::string>& duplicate_names) {
  Json names = Json::array();
  // Entries match duplicates by position: two letters and four duplicates leave the names at 2 and
  // 3.
  for (std::size_t i = plan.item_policies.size(); i < duplicate_names.size(); ++i) {
    if (names.size() >= MAX_LYRICS_DUPLICATE_NAMES) break;
    names.push_back(duplicate_names[i]);
  }
  return names;
}

}  // namespace corvale::lyrics

// Same-name keys, conflict policies and the merge of imported items.
#include <gtest/gtest.h>

#include "common/regex.h"
#include "lyrics/conflict_policies.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_merge.h"
#include "store/setting_normalizers.h"
#include "lyrics/playlist_items.h"

using namespace corvale;
using namespace corvale::lyrics;
using namespace corvale::lyrics::testing;

namespace {

// Builds a list with one song per name, all with the same number of lines. It passes through
// records(), so the merge receives items in stored form, with ids and line counts, and not the raw
// input.
Json items(std::initializer_list<const char*> names, int lines = 1) {
  Json raw = Json::array();
  for (const char* name : names) raw.push_back(text_item(name, lines));
  return records(raw);
}

// For merges that are expected to succeed, including those that answer with a request for a
// choice. Tests of refusals call _merge_lyrics_import_items directly, since they need the error
// text.
Json merged(const Json& target, const Json& incoming, const Json& policy) {
  CheckedJson result = _merge_lyrics_import_items(target, incoming, policy);
  EXPECT_TRUE(result.ok()) << result.error;
  return result.value.value_or(Json());
}

class LibraryPolicies : public ::testing::Test {
 protected:
  // The library state is shared between tests, so each one starts from a fresh library.
  void SetUp() override { fresh_library(); }
};

}  // namespace

TEST_F(LibraryPolicies, PolicyTexts) {
  using Words = std::vector<std::string>;
  struct Case { Json text; std::string default_policy; Words items; bool valid; };
  // Outer spaces are trimmed but case matters. Empty, null and false mean that no policy was
  // given, which is valid. After "mixed:" each letter stands for one duplicate in order: r
  // replaces, n renames, s skips. One unknown letter voids the whole list, so "mixed:rx" yields no
  // policies at all, not just the first.
  for (const Case& c : std::initializer_list<Case>{{" replace ", "replace", {}, true},
                                                  {"rename", "rename", {}, true},
                                                  {"skip", "skip", {}, true},
                                                  {"", "", {}, true},
                                                  {nullptr, "", {}, true},
                                                  {false, "", {}, true},
                                                  {"mixed:rns", "", {"replace", "rename", "skip"}, true},
                                                  {" mixed:sr ", "", {"skip", "replace"}, true},
                                                  {"Replace", "", {}, false},
                                                  {"REPLACE", "", {}, false},
                                                  {"mixed:", "", {}, false},
                                                  {"mixed:rx", "", {}, false},
                                                  {"mixed:R", "", {}, false},
                                                  {"Mixed:r", "", {}, false},
                                                  {"mixed: r", "", {}, false}}) {
    SCOPED_TRACE(c.text.dump());
    LyricsConflictPlan plan = _lyrics_conflict_policy_plan(c.text);
    EXPECT_EQ(plan.default_policy, c.default_policy);
    EXPECT_EQ(plan.item_policies, c.items);
    EXPECT_EQ(plan.policy_error, c.valid ? "" : "同名项目处理方式无效");
  }
  struct Encoded { Json words; std::string text; };
  // The encoder drops words it does not know and keeps the order of the rest, so four entries with
  // two known ones give "mixed:ns". When nothing is left it returns "" and not "mixed:", which the
  // parser above would reject.
  for (const Encoded& c : std::initializer_list<Encoded>{{Json::array({"rename", "skip"}), "mixed:ns"},
                                                        {Json::array({"replace", "replace"}), "mixed:rr"},
                                                        {Json::array({"rename", "other", 3, "skip"}), "mixed:ns"},
                                                        {Json::array(), ""},
                                                        {Json::array({"ask"}), ""}}) {
    SCOPED_TRACE(c.words.dump());
    EXPECT_EQ(_lyrics_conflict_policy_value(c.words), c.text);
  }
}

TEST_F(LibraryPolicies, FreeNames) {
  // The set holds normalized keys, not display names. The result keeps the spelling of the given
  // name, while the search for a free number ignores case.
  LyricsKeySet used{"hymn", "hymn (2)"};
  EXPECT_EQ(_lyrics_transfer_unique_name("Hymn", used), "Hymn (3)");
  // The chosen name is added to the set by the call itself. Several renames in one merge can
  // therefore share a set without picking the same name twice.
  EXPECT_TRUE(used.count("hymn (3)"));
  // Keys use full case folding, where ß equals ss. "STRASSE (2)" therefore occupies the number 2
  // for "Straße" as well.
  LyricsKeySet folded{store::norm_lyrics_song_name("STRASSE (2)")};
  EXPECT_EQ(_lyrics_transfer_unique_name("Straße", folded), "Straße (3)");
  LyricsKeySet none;
  // Numbering starts at 2 even when the set is empty, so the function suits names already known to
  // clash. Null and blank names share one placeholder, which is why the second call moves on to 3.
  EXPECT_EQ(_lyrics_transfer_unique_name(nullptr, none), "未命名 (2)");
  EXPECT_EQ(_lyrics_transfer_unique_name("   ", none), "未命名 (3)");

  const std::string long_name(160, 'x');
  LyricsKeySet taken;
  // The base is shortened to make room for the suffix, so the result stays at 160 characters: 156
  // + 4 for " (2)", 155 + 5 for " (10)" and 154 + 6 for " (100)". Each pass relies on the set
  // filled by the passes before it.
  for (int n = 2; n <= 301; ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    std::string expected = long_name.substr(0, 160 - suffix.size()) + suffix;
    SCOPED_TRACE(n);
    EXPECT_EQ(_lyrics_transfer_unique_name(long_name, taken), expected);
    EXPECT_EQ(expected.size(), 160u);
  }
  std::string last = _lyrics_transfer_unique_name(long_name, taken);
  // After the 300 numbers from 2 to 301 are used up, the name ends in a random part instead: 151 +
  // 1 + 8 = 160 characters, still within the limit.
  EXPECT_TRUE(Regex("x{151}-[0-9a-f]{8}").full_match(last)) << last;
  // Trailing white space at the cut is dropped before the suffix.
  LyricsKeySet fresh;
  // The cut for " (2)" falls at 156, which leaves 155 letters and one space. That space is
  // dropped, so the result has 159 characters and no double space before the bracket.
  EXPECT_EQ(_lyrics_transfer_unique_name(std::string(155, 'y') + "    z", fresh), std::string(155, 'y') + " (2)");
}

TEST_F(LibraryPolicies, NewItemsNeedNoPolicy) {
  Json result = merged(Json::array(), items({"A", "B"}), "");
  EXPECT_EQ(names_of(result["songs"]), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(result["duplicateCount"], 0);
  EXPECT_EQ(result["importedCount"], 2);
  // The accepted indexes refer to positions in the incoming list, not in the merged one.
  EXPECT_EQ(result["acceptedIndexes"], Json::array({0, 1}));
  EXPECT_EQ(result["acceptedConflictPolicies"], Json::array());
  // A policy is recorded only where it settled a duplicate. "A" does not clash with "C", so the
  // list stays empty although "replace" was given.
  EXPECT_EQ(merged(items({"C"}), items({"A"}), "replace")["acceptedConflictPolicies"], Json::array());
}

TEST_F(LibraryPolicies, UndecidedDuplicatesAskForAChoice) {
  // Incoming items are also checked against each other: the target is empty, yet the second "same"
  // clashes with the first. The answer holds no song list, so a caller has to look for
  // requiresChoice before reading "songs".
  Json choice = merged(Json::array(), items({"Same", "same "}), "");
  EXPECT_EQ(choice, (Json{{"requiresChoice", true}, {"duplicateCount", 1}, {"duplicateNames", {"same"}}, {"protectedCount", 0}}));

  Json target = items({"A", "B", "C"});
  target[1]["locked"] = true;
  Json incoming = items({"a", "b", "c"});
  // Two letters settle the first two duplicates and leave "c" open, so only that one is counted
  // and named. The locked B still shows in protectedCount, although its duplicate already has a
  // policy.
  choice = merged(target, incoming, "mixed:rn");
  EXPECT_EQ(choice["duplicateCount"], 1);
  EXPECT_EQ(choice["duplicateNames"], Json::array({"c"}));
  EXPECT_EQ(choice["protectedCount"], 1);

  Json many_target = Json::array(), many_incoming = Json::array();
  for (int i = 0; i < 25; ++i) {
    many_target.push_back(text_item("Song " + std::to_string(i)));
    many_incoming.push_back(text_item("song " + std::to_string(i)));
  }
  choice = merged(records(many_target), records(many_incoming), "");
  EXPECT_EQ(choice["duplicateCount"], 25);
  // The count covers all 25 duplicates, but the list of names stops after the first 20, in
  // incoming order. The two numbers may differ, so the count should not be derived from the names.
  ASSERT_EQ(choice["duplicateNames"].size(), 20u);
  EXPECT_EQ(choice["duplicateNames"][0], "song 0");
  EXPECT_EQ(choice["duplicateNames"][19], "song 19");
}

TEST_F(LibraryPolicies, PoliciesAgainstLockedAndUnlockedCounterparts) {
  Json target = items({"Locked", "Open"});
  target[0]["locked"] = true;
  const Json before = target;
  // The incoming songs have two lines and the target's have one, so a replaced song can be told
  // from an untouched one by its content.
  Json incoming = items({"locked", "open"}, 2);
  struct Case { const char* policy; std::vector<std::string> names; int replaced, renamed, skipped, protected_count; };
  // Replacing a locked song is not carried out: the item is counted as skipped and as protected.
  // Renaming and skipping leave the locked song alone anyway, so protectedCount stays 0. With
  // "mixed:ns" the first duplicate is renamed and the second skipped.
  for (const Case& c : std::initializer_list<Case>{
           {"replace", {"Locked", "open"}, 1, 0, 1, 1},
           {"rename", {"Locked", "Open", "locked (2)", "open (2)"}, 0, 2, 0, 0},
           {"skip", {"Locked", "Open"}, 0, 0, 2, 0},
           {"mixed:ns", {"Locked", "Open", "locked (2)"}, 0, 1, 1, 0}}) {
    SCOPED_TRACE(c.policy);
    Json result = merged(target, incoming, c.policy);
    EXPECT_EQ(names_of(result["songs"]), c.names);
    EXPECT_EQ(result["duplicateCount"], 2);
    EXPECT_EQ(result["replacedCount"], c.replaced);
    EXPECT_EQ(result["renamedCount"], c.renamed);
    EXPECT_EQ(result["skippedCount"], c.skipped);
    EXPECT_EQ(result["protectedCount"], c.protected_count);
    EXPECT_EQ(result["songs"][0], target[0]);  // the locked item is never touched
  }
  // The merge works on its own copy, so a caller can still drop the result and keep the old list.
  EXPECT_EQ(target, before);
  Json replaced = merged(target, incoming, "replace");
  // A replacement takes over the position and id of the old song and brings the new content, so
  // anything that refers to the song by id still finds it.
  EXPECT_EQ(replaced["songs"][1]["id"], target[1]["id"]);
  EXPECT_EQ(replaced["songs"][1]["lines"], incoming[1]["lines"]);
  // The locked song's duplicate at index 0 was not accepted, so only index 1 is listed, along with
  // the policy that was applied to it.
  EXPECT_EQ(replaced["acceptedIndexes"], Json::array({1}));
  EXPECT_EQ(replaced["acceptedConflictPolicies"], Json::array({"replace"}));
}

TEST_F(LibraryPolicies, RenamedDuplicateNeverTakesTheNameOfAnItemStillToCome) {
  Json target = items({"A"});
  Json incoming = items({"A", "A (2)"});
  // The incoming "A" clashes and would become "A (2)", but that name belongs to the next incoming
  // item, so it moves on to "A (3)". One policy letter is enough, since "A (2)" itself is no
  // duplicate. The incoming order is kept.
  Json result = merged(target, incoming, "mixed:n");
  EXPECT_EQ(names_of(result["songs"]), (std::vector<std::string>{"A", "A (3)", "A (2)"}));
  EXPECT_EQ(result["songs"][0], target[0]);
  EXPECT_EQ(result["importedCount"], 2);
  EXPECT_EQ(result["renamedCount"], 1);
  EXPECT_EQ(result["replacedCount"], 0);
}

TEST_F(LibraryPolicies, DividersAreAlwaysAppended) {
  Json target = records(Json::array({divider_item("Part"), text_item("A")}));
  Json incoming = records(Json::array({divider_item("Part"), text_item("B")}));
  // Both lists hold a divider called "Part", yet no choice is requested under the empty policy:
  // dividers are not compared by name.
  Json result = merged(target, incoming, "");
  EXPECT_EQ(names_of(result["songs"]), (std::vector<std::string>{"Part", "A", "Part", "B"}));
  EXPECT_EQ(result["duplicateCount"], 0);
  EXPECT_EQ(result["acceptedIndexes"], Json::array({0, 1}));
}

TEST_F(LibraryPolicies, MergeLimitsApplyToTheNewList) {
  Json target = Json::array();
  for (int i = 0; i < 299; ++i) target.push_back(text_item("t" + std::to_string(i)));
  target = records(target);
  // The limit is checked on the merged size: 299 + 1 = 300 passes, 299 + 2 = 301 does not.
  EXPECT_EQ(merged(target, items({"x"}), "")["songs"].size(), 300u);
  EXPECT_EQ(_merge_lyrics_import_items(target, items({"x", "y"}), "").error, "歌单不能超过 300 首");
  // Replacing items of a full list does not add any.
  EXPECT_EQ(merged(merged(target, items({"x"}), "")["songs"], items({"X"}), "replace")["replacedCount"], 1);

  Json heavy = records(Json::array({text_item("h1", 1000)}));
  Json lines_target = Json::array();
  for (int i = 0; i < 19; ++i) lines_target.push_back(text_item("l" + std::to_string(i), 1000));
  lines_target = records(lines_target);
  // Nineteen songs of 1000 lines plus one more give exactly 20000, the largest total allowed.
  EXPECT_EQ(merged(lines_target, heavy, "")["songs"].size(), 20u);
  // Only the stored count is raised, not the lines. The total becomes 20001, which shows that the
  // merge adds up the stored counts where they exist.
  heavy[0]["outputLineCount"] = 1001;
  EXPECT_EQ(_merge_lyrics_import_items(lines_target, heavy, "").error, "歌单复制后的诗歌总行数不能超过 20000");
  // An item without a count counts its lines.
  heavy[0].erase("outputLineCount");
  heavy[0]["lines"].push_back("one more");
  EXPECT_EQ(_merge_lyrics_import_items(lines_target, heavy, "").error, "歌单复制后的诗歌总行数不能超过 20000");
  // An invalid policy text is refused even though "x" clashes with nothing and no policy would be
  // needed.
  EXPECT_EQ(_merge_lyrics_import_items(target, items({"x"}), "mixed:q").error, "同名项目处理方式无效");
}

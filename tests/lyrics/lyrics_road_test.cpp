// The whole road on the same fixture texts: source lines -> tree -> display pages -> audience
// pages, fit items and chorus flag, and the output line count of the same tree.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lyrics/display_pages.h"
#include "lyrics/lyrics_parse.h"
#include "lyrics/output_line_count.h"

namespace corvale::lyrics {
namespace {

struct Road {
  Json tree;
  LyricsPageList pages;
  LyricsAudiencePtr audience;
  std::int64_t output_lines = -1;
};

Road road(const std::vector<std::string>& lines, std::int64_t lines_per_page = 4, std::int64_t wrap = 0) {
  Road out;
  LyricsParseResult parsed = _parse_lyrics_tree("t", Json(lines));
  EXPECT_TRUE(parsed.ok()) << parsed.error;
  if (!parsed.ok()) return out;
  Json song = {{"name", "t"}, {"lines", parsed.lines}, {"tree", parsed.tree}, {"linesPerPage", lines_per_page},
               {"sermonWrapChars", wrap}};
  std::mutex lock;  // stands for LYRICS_LOCK
  std::lock_guard guard(lock);
  LyricsPageCaches caches;
  out.tree = parsed.tree;
  out.pages = _lyrics_pages(song, caches);
  out.audience = _lyrics_public_pages(caches, out.pages, lyrics_song_lines_per_page(song));
  out.output_lines = _lyrics_output_line_count(parsed.tree["children"]);
  return out;
}

// One audience page as its item texts (a score item by its first lyric cell) and the flags
// the displays read, e.g. "a b | lines 4 rows 2 text 0-1".
std::string summary(const Json& page) {
  std::string text;
  for (const Json& item : page["items"]) {
    if (!text.empty()) text += ' ';
    text += item["type"] == "score" ? item["lyrics"][0].get<std::string>() : item["text"].get<std::string>();
  }
  text += " | lines " + page["linesPerPage"].dump() + " rows " + page["visualRows"].dump();
  if (page["cardType"] != "") text += " " + page["cardType"].get<std::string>();
  text += " " + page["sourceStart"].dump() + "-" + page["sourceEnd"].dump();
  if (page["chorus"] == true) text += " chorus " + page["chorusSourceStart"].dump() + "-" + page["chorusSourceEnd"].dump();
  if (page["chorusStart"] == true) text += " start";
  if (page["repeatCount"] != 1) text += " x" + page["repeatCount"].dump();
  if (page["sermon"] == true) text += " sermon";
  return text;
}

std::vector<std::string> summaries(const LyricsAudience& audience) {
  std::vector<std::string> out;
  for (const Json& page : audience.pages) out.push_back(summary(page));
  return out;
}

TEST(LyricsRoad, FixturesToAudiencePagesAndLineCounts) {
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    std::int64_t lines_per_page;
    std::vector<std::string> pages;
    std::int64_t output_lines;
    bool has_chorus;
  };
  const std::vector<Case> cases = {
      {"five texts", {"a", "b", "c", "d", "e"}, 4, {"a b c d | lines 4 rows 4 text 0-3", "e | lines 4 rows 1 text 4-4"}, 5, false},
      {"chorus between texts",
       {"a", "b", "[*", "c", "*]", "d"},
       4,
       {"a b | lines 4 rows 2 text 0-1", "c | lines 4 rows 1 text 3-3 chorus 2-4 start", "d | lines 4 rows 1 text 5-5"},
       4,
       true},
      {"duplicate of three",
       {"[+2", "a", "b", "c", "+2]"},
       4,
       {"a b c a | lines 4 rows 4 text 1-3", "b c | lines 4 rows 2 text 2-3"},
       6,
       false},
      {"repeat around a chorus",
       {"[3", "[*", "a", "b", "*]", "c", "3]"},
       2,
       {"a b | lines 2 rows 2 text 2-3 chorus 1-4 start x3", "c | lines 2 rows 1 text 5-5 x3"},
       3,
       true},
      {"card of a text and a three-verse score",
       {"x", "", "[[", "t", "N: 1", "L1: a", "L2: b", "L3: c", "]]"},
       4,
       {"x | lines 4 rows 1 text 0-0", "t a | lines 2 rows 3 score 3-7", "t b | lines 2 rows 3 score 3-7",
        "t c | lines 2 rows 3 score 3-7"},
       7,
       false},
      {"verse runs between texts",
       {"a", "N: 1", "L1: 一", "L2: 二", "", "N: 2", "L1: 壹", "L2: 贰", "", "b"},
       4,
       // A score item carries its whole block's range, so every verse page spans both blocks.
       {"a | lines 4 rows 1 text 0-0", "一 壹 | lines 4 rows 4 score 1-7", "二 贰 | lines 4 rows 4 score 1-7",
        "b | lines 4 rows 1 text 9-9"},
       6,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Road r = road(c.lines, c.lines_per_page);
    ASSERT_TRUE(r.audience);
    EXPECT_EQ(summaries(*r.audience), c.pages);
    EXPECT_EQ(r.output_lines, c.output_lines);
    EXPECT_EQ(r.audience->has_chorus, c.has_chorus);
    ASSERT_EQ(r.audience->pages.size(), r.pages->size());
    for (std::size_t p = 0; p < r.pages->size(); ++p) EXPECT_EQ(r.audience->pages[p]["items"], (*r.pages)[p]["items"]);
  }
}

TEST(LyricsRoad, FitItemsComeFromTheMostCrowdedPage) {
  Road r = road({"short", "a much longer line", "", "[*", "x", "y", "z", "w", "*]"}, 4);
  ASSERT_TRUE(r.audience);
  ASSERT_EQ(r.audience->pages.size(), 2u);
  EXPECT_EQ(r.audience->fit_items, (*r.pages)[1]["items"]);  // 4 rows beat 2 rows
  Road wide = road({"ab", "cd", "", "[*", "abcdef", "g", "*]"}, 4);
  EXPECT_EQ(wide.audience->fit_items, (*wide.pages)[1]["items"]);  // equal rows: the wider page
}

TEST(LyricsRoad, SermonCardsCarryTheirCaptionToTheDisplays) {
  Road r = road({"@sermon", "", "T:| 主日信息", "R: 约翰福音 3:16", "D: 2024年5月12日", "", "[[", "P: 信心 P:> 盼望", "B: 先信",
                 "]]", "[[", "Q: 经文", "]]"},
                4, 0);
  ASSERT_TRUE(r.audience);
  EXPECT_EQ(summaries(*r.audience),
            (std::vector<std::string>{"主日信息 约翰福音 3:16 2024年5月12日 | lines 4 rows 4 sermon 2-4 sermon",
                                      "主日信息 · 约翰福音 3:16 · 2024年5月12日 信心 盼望 先信 | lines 3 rows 3 sermon 7-8 sermon",
                                      "经文 | lines 1 rows 2 sermon 11-11 sermon"}));
  EXPECT_EQ(r.audience->pages[1]["items"][0]["type"], "sermon-header");
  // A card page's lines are its own items (two inline points and a bullet: 3); its rows are the
  // header, the inline group (one row) and the bullet.
  EXPECT_EQ(r.output_lines, 7);
}

}  // namespace
}  // namespace corvale::lyrics

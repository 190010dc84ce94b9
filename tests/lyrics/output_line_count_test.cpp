#include "lyrics/output_line_count.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lyrics/lyrics_parse.h"

namespace corvale::lyrics {
namespace {

std::int64_t count_of(const std::vector<std::string>& lines) {
  LyricsParseResult r = _parse_lyrics_tree("t", Json(lines));
  EXPECT_TRUE(r.ok()) << r.error;
  return _lyrics_output_line_count(r.tree["children"]);
}

TEST(LyricsOutputLineCount, ParsedTexts) {
  const std::vector<std::pair<std::vector<std::string>, std::int64_t>> cases = {
      {{}, 0},
      {{"a", "", "b", "c"}, 3},
      {{"@sermon", "", "T: t", "P: p"}, 2},
      {{"N: 1", "L1: a", "L2: b", "L3: c"}, 3},
      {{"[+3", "a", "b", "+3]"}, 6},
      {{"[+2", "[3", "a", "3]", "+2]"}, 2},
      {{"[2", "a", "b", "2]"}, 2},
      {{"[*", "a", "b", "*]"}, 2},
      {{"[*", "[+3", "a", "+3]", "*]"}, 3},
      {{"[[", "a", "b", "N: 1", "L1: a", "L2: b", "L3: c", "L4: d", "]]"}, 12},
      {{"[[", "a", "b", "c", "d", "e", "]]"}, 5},
      {{"[+2", "[[", "a", "N: 1", "L1: a", "L2: b", "]]", "+2]"}, 8},
  };
  for (const auto& [lines, count] : cases) {
    SCOPED_TRACE(::testing::PrintToString(lines));
    EXPECT_EQ(count_of(lines), count);
  }
}

TEST(LyricsOutputLineCount, HandBuiltTrees) {
  Json text = {{"type", "text"}, {"text", "a"}};
  Json rowless = {{"type", "score"}, {"lyricsRows", Json::array()}};
  Json copy3 = {{"type", "duplicate"}, {"value", 3}, {"children", Json::array({text})}};
  Json copy2 = {{"type", "duplicate"}, {"value", 2}, {"children", Json::array({copy3})}};
  EXPECT_EQ(_lyrics_output_line_count(Json::array({copy2})), 6);
  EXPECT_EQ(_lyrics_output_line_count(Json::array({rowless})), 0);
  EXPECT_EQ(_lyrics_output_line_count(Json::array({Json{{"type", "card"}, {"children", Json::array({rowless})}}})), 0);
  Json card_with_chorus = {{"type", "card"}, {"children", Json::array({text, Json{{"type", "chorus"}, {"children", Json::array({text})}}})}};
  EXPECT_EQ(_lyrics_output_line_count(Json::array({card_with_chorus})), 1);
  EXPECT_EQ(_lyrics_output_line_count(Json::array({Json{{"type", "duplicate"}, {"children", Json::array({text})}}})), 1);
  EXPECT_EQ(_lyrics_output_line_count(Json::array({Json::object(), Json{{"children", Json::array({text, text})}}})), 2);
  EXPECT_EQ(_lyrics_output_line_count(Json()), 0);
}

}  // namespace
}  // namespace corvale::lyrics

#include "lyrics/txt_import_wrap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "lyrics/lyrics_format.h"

namespace corvale::lyrics {
namespace {

using Lines = std::vector<std::string>;

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t k = 0; k < times; ++k) out += piece;
  return out;
}

TEST(WrapImportedLyricLine, BreaksBetweenUnits) {
  const std::string sixty = repeat("主", 60);
  struct Case {
    const char* label;
    std::string line;
    Json limit;
    Lines expected;
  };
  for (const Case& c : std::vector<Case>{
           {"CJK at 50", sixty, 50, {repeat("主", 50), repeat("主", 10)}},
           {"CJK that fits", sixty, 60, {sixty}},
           {"short words", "abc defg hij klmno pq", 10, {"abc defg", "hij klmno", "pq"}},
           {"long word alone", "ab cdefghijklmnopq rs", 10, {"ab", "cdefghijklmnopq", "rs"}},
           {"comma moves with its word", "aaaaaa bbbb, cc", 10, {"aaaaaa", "bbbb, cc"}},
           {"quotes move with their word", "aaaaaa \"bbb\" c", 10, {"aaaaaa", "\"bbb\" c"}},
           {"reference breaks after the colon", "Read John 3:16 today", 11, {"Read John", "3:16 today"}},
           {"ideographic space dropped at a break", "一二三四五　六七", 5, {"一二三四五", "六七"}},
           {"inner runs of spaces stay", "ab   cd efghij", 9, {"ab   cd", "efghij"}},
           {"limit as text", sixty, "30", {repeat("主", 30), repeat("主", 30)}},
           {"limit that is no integer", repeat("主", 70), "x", {repeat("主", 50), repeat("主", 20)}},
           {"long N: line with spaces", "N: 1 2 3 4 5 6 7", 8, {"N: 1 2 3", "4 5 6 7"}},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(_wrap_imported_lyric_line(Json(c.line), c.limit), c.expected);
  }
}

TEST(WrapImportedLyricLine, OnlyCleansWhenOffOrShortOrMarkup) {
  const std::string long_text = repeat("主", 60);
  EXPECT_EQ(_wrap_imported_lyric_line(Json(std::string(" \r") + long_text + std::string("\0 ", 2)), 0), Lines{long_text});
  EXPECT_EQ(_wrap_imported_lyric_line(Json(long_text), -1), Lines{long_text});
  EXPECT_EQ(_wrap_imported_lyric_line(Json(""), 10), Lines{""});
  EXPECT_EQ(_wrap_imported_lyric_line(Json("      "), 3), Lines{""});
  EXPECT_EQ(_wrap_imported_lyric_line(Json(), 3), Lines{""});
  for (const std::string& markup :
       {long_text + "[2" + long_text, long_text + "<<", "[" + long_text, long_text + "]", long_text + "［",
        "P: " + long_text, "L1: " + long_text, "N: " + repeat("1", 60), "T:| " + long_text, "a <b> " + long_text}) {
    SCOPED_TRACE(markup);
    EXPECT_EQ(_wrap_imported_lyric_line(Json(markup), 10), Lines{markup});
  }
}

TEST(IsLyricsControlLine, Table) {
  for (const char* yes : {"[[", "]]", "[*", "+3]", "@sermon", "@music 1=C 4/4", "N: 123", "L: a b", "L2: x", "D: mf",
                          "x <y> z", "a >> b", "主＞", "[note", "note]", "B:> text", "A: 讲员"})
    EXPECT_TRUE(_is_lyrics_control_line(yes)) << yes;
  for (const char* no : {"plain words", "N: 1 2", "N:1 2", "@music", "L: ", "X: y", "P:", "a < b"})
    EXPECT_FALSE(_is_lyrics_control_line(no)) << no;
}

TEST(WrapImportedLyricsSongs, WrapsEveryRecordAndPassesOddEntriesOn) {
  Json songs = Json::array({Json{{"name", "s"}, {"lines", Json::array({repeat("主", 12), "a"})}, {"extra", 1}}, Json("text"),
                            Json{{"name", "no lines"}}, Json{{"name", "bad lines"}, {"lines", "x"}}});
  Json before = songs;
  Json out = _wrap_imported_lyrics_songs(songs, 10);
  EXPECT_EQ(songs, before);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], (Json{{"name", "s"}, {"lines", Json::array({repeat("主", 10), "主主", "a"})}, {"extra", 1}}));
  for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(out[k], songs[k]);
  EXPECT_EQ(_wrap_imported_lyrics_songs(Json("not a list"), 10), Json("not a list"));
}

// The hand-written matchers must give the answers of the patterns they replace.
TEST(LinearMatchers, AgreeWithThePatterns) {
  const std::vector<std::string> pieces = {"P", "T", "D", "X", ":", "<", "|", ">", " ", "\n", "\t", "\u3000", "\u00a0",
                                           "\u0085", "\u2028", "\u000b", "\u001c", "\u180e", "a", "主", "\"", "“", "‘",
                                           "(", "[", "'", "’", "-", "\u2010", "\u2011", ".", "…", "”", ")", "]", "9", "Z"};
  std::mt19937 random(20240501);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    std::size_t length = random() % 9;
    if (round % 2 == 0) line = std::string(1, "TPBEQRADX"[random() % 9]) + ":";
    for (std::size_t k = 0; k < length; ++k) line += pieces[random() % pieces.size()];
    ASSERT_EQ(matches_sermon_directive(line), SERMON_DIRECTIVE_RE.full_match(line)) << ::testing::PrintToString(line);

    std::u32string chars = utf8_to_u32(line);
    EnglishWordScanner words(chars);
    for (std::size_t at = 0; at < chars.size(); ++at) {
      std::string rest = u32_to_utf8(std::u32string_view(chars).substr(at));
      auto m = LYRIC_ENGLISH_WORD_RE.match(rest);
      std::size_t expected = m ? at + code_point_count(std::string_view(rest).substr(0, m->end)) : at;
      ASSERT_EQ(words.word_end(at), expected) << ::testing::PrintToString(line) << " at " << at;
    }
  }
}

TEST(LinearMatchers, PatternSpaceIsTheSpaceOfThePatterns) {
  const Regex space{R"(\s)"};
  for (char32_t cp = 0; cp < 0x3100; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string line = "P:";
    utf8_append(line, cp);
    line += "\nx";
    ASSERT_EQ(matches_sermon_directive(line), SERMON_DIRECTIVE_RE.full_match(line)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(WrapImportedLyricLine, LongLinesTakeLinearTime) {
  const std::size_t size = 2 * 1024 * 1024;
  struct Case {
    std::string line;
    Lines expected;  // empty: wrapped into pieces of at most 50
  };
  const std::string spaced = "P:" + std::string(size, ' ');
  const std::vector<Case> cases = {
      {std::string(size, '('), {}},  // opening marks with no word after them
      {repeat("“", size / 3), {}},
      {repeat("ab ", size / 3), {}},
      {spaced + "a b", {spaced + "a b"}},  // a directive: kept whole
      {spaced + "a\nb", {"P:", "a\nb"}},  // white space across a line feed: no directive
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    Lines out = _wrap_imported_lyric_line(Json(c.line), 50);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0);
    if (!c.expected.empty()) {
      EXPECT_EQ(out, c.expected);
      continue;
    }
    EXPECT_GT(out.size(), 1000u);
    for (const std::string& piece : out) ASSERT_LE(code_point_count(piece), 50u);
  }
  // A tag-like token at the very end of a huge line still makes it a control line.
  std::string tagged = std::string(size, 'a') + "<<";
  EXPECT_EQ(_wrap_imported_lyric_line(Json(tagged), 50), Lines{tagged});
}

}  // namespace
}  // namespace corvale::lyrics

/*
 * Pins the lyric tag and sermon patterns to their exact text and then to sample inputs, and checks
 * the small helpers that clean lines and turn JSON values into text. Because the pattern strings
 * themselves are compared, even an equivalent rewording of a regular expression fails here. The
 * tests stand alone and share no state.
 */
#include "lyrics/lyrics_format.h"

#include <gtest/gtest.h>

namespace corvale::lyrics {
namespace {

TEST(LyricsFormat, PatternTextsAsJoined) {
  EXPECT_EQ(LYRIC_OPEN_TAG_PATTERN, R"re((?:\[\[|\[(?:\*|[2-9]|\+[2-9])))re");
  EXPECT_EQ(LYRIC_CLOSE_TAG_PATTERN, R"re((?:\]\]|(?:\*|[2-9]|\+[2-9])\]))re");
  EXPECT_EQ(LYRIC_TAG_LIKE_RE.pattern(), "(?:<<|>>|<[^<>]*>|" + LYRIC_TAG_TOKEN_PATTERN + ")");
  EXPECT_EQ(SERMON_DIRECTIVE_RE.pattern(), R"re(^(T|P|B|E|Q|R|A|D):([<|>])?\s*(.+)$)re");
}

TEST(LyricsFormat, TagPatterns) {
  // Counts run from 2 to 9, with or without the plus sign, so "[2" and "+9]" match while "[1" and
  // "[+1" below do not.
  for (const char* token : {"[[", "]]", "[*", "*]", "[2", "9]", "[+2", "+9]"}) {
    EXPECT_TRUE(LYRIC_TAG_LINE_RE.full_match(token)) << token;
    EXPECT_TRUE(LYRIC_TAG_TOKEN_RE.contains(std::string("x ") + token + " y")) << token;
  }
  for (const char* none : {"[1", "[+1", "1]", "[", "]", "[ *", "**"}) EXPECT_FALSE(LYRIC_TAG_LINE_RE.full_match(none)) << none;
  for (const char* like : {"<<", ">>", "a <b> c", "<>", "[2"}) EXPECT_TRUE(LYRIC_TAG_LIKE_RE.contains(like)) << like;
  for (const char* plain : {"a < b", "a > b", "<a<b", "a [1 b"}) EXPECT_FALSE(LYRIC_TAG_LIKE_RE.contains(plain)) << plain;
  EXPECT_TRUE(LYRIC_FULLWIDTH_TAG_RE.contains("主］"));
}

TEST(LyricsFormat, SermonPatterns) {
  auto m = SERMON_DIRECTIVE_RE.full_match_groups("T:| 主日信息");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "T");
  EXPECT_EQ(m->group(2), "|");
  EXPECT_EQ(m->group(3), "主日信息");
  EXPECT_FALSE(SERMON_DIRECTIVE_RE.full_match("T:"));
  EXPECT_FALSE(SERMON_DIRECTIVE_RE.full_match("X: a"));
  // The blanks before a new "P:" are dropped, while the marker and its alignment sign stay with
  // their piece.
  EXPECT_EQ(SERMON_POINT_SPLIT_RE.split("P: 信心 P:> 盼望  P: x"), (std::vector<std::string>{"P: 信心", "P:> 盼望", "P: x"}));
  for (const char* numbered : {"1. a", "2、b", "三：c", "(1)d", "（一）e", "第3点", "第二項", "第四点", "  12) x"})
    EXPECT_TRUE(SERMON_POINT_PREFIX_RE.match(numbered)) << numbered;
  for (const char* plain : {"一点", "a. b", "1 b", "第点"}) EXPECT_FALSE(SERMON_POINT_PREFIX_RE.match(plain)) << plain;
  EXPECT_EQ(sermon_item_type("Q"), "sermon-quote");
  EXPECT_EQ(sermon_item_type("X"), "");
  EXPECT_TRUE(is_sermon_item_type("sermon-date"));
  EXPECT_FALSE(is_sermon_item_type("sermon-header"));
}

TEST(LyricsFormat, LineCleaningAndTextForms) {
  // The explicit length 8 keeps the NUL in the string; the ideographic space takes three of those
  // bytes in UTF-8.
  EXPECT_EQ(clean_lyric_line(std::string(" \0a\r\n\u3000", 8)), "a");
  // Two literals, since "a" would otherwise be read as a further digit of the hex escape.
  EXPECT_EQ(clean_lyric_line("\xff" "a"), "\uFFFD" "a");
  EXPECT_EQ(lyric_line_text(Json("x")), "x");
  EXPECT_EQ(lyric_line_text(Json(0)), "0");
  EXPECT_EQ(lyric_line_text(Json(2.5)), "2.5");
  EXPECT_EQ(lyric_line_text(Json()), "");
  EXPECT_EQ(lyric_line_text(Json(true)), "true");
  EXPECT_EQ(lyric_line_text(Json::object({{"a", "b\nc"}})), R"({"a":"b\nc"})");
}

TEST(LyricsFormat, RefusalForm) { EXPECT_EQ(lyrics_refusal("奇异恩典", 3, "诗歌行过长"), "《奇异恩典》第 3 行：诗歌行过长"); }

}  // namespace
}  // namespace corvale::lyrics

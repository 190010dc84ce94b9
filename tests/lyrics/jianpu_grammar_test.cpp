/*
 * Pins the numbered-notation grammar as data and as behaviour. The first tests compare the
 * serialized JSON, its member order, the copy rules and the shared tag patterns with exact
 * expected values, so an edit to the specification shows up here. The later ones run the compiled
 * expressions on good and bad header, note, lyric and dynamics lines. Loose patterns are tested
 * beside strict ones, since the difference between them marks a line that was meant as notation
 * but is malformed.
 */
#include "lyrics/jianpu_grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/digest.h"
#include "common/text.h"
#include "lyrics/lyrics_format.h"

namespace corvale::lyrics {
namespace {

TEST(JianpuGrammar, CompactJsonThePagesReceive) {
  const std::string& text = JIANPU_GRAMMAR_JSON;
  EXPECT_TRUE(starts_with(
      text, R"({"bars":["|","||"],"maxCells":80,"metaPattern":"^@music ((?:1=[#b]?[A-G]) (?:[1-9]|[12]\\d|3[0-2])/(?:1|2|4|8|16))$",)"));
  // Three lengths are checked because they differ: two code points lie above U+FFFF and take two
  // UTF-16 units, so 1377 becomes 1379, while UTF-8 needs 1507 bytes.
  EXPECT_EQ(code_point_count(text), 1377u);
  std::size_t utf16_units = 0;  // what a page script's length reports
  for (char32_t c : utf8_to_u32(text)) utf16_units += c > 0xFFFF ? 2 : 1;
  EXPECT_EQ(utf16_units, 1379u);
  EXPECT_EQ(text.size(), 1507u);
  // The digest covers the whole text, so even a reordering of members that keeps the lengths fails
  // here.
  EXPECT_EQ(sha256_hex(text), "0b46c89dcb02ec8b13e0dd189d5567a5ad4185b9da51e958cf4530efe3e938bc");
  // The double sharp and double flat stay four-byte characters.
  EXPECT_NE(text.find(R"("x":"𝄪","bb":"𝄫")"), std::string::npos);
  // Parsing the text must give back the JSON value it stands for.
  EXPECT_EQ(json_parse(text).value(), JIANPU_GRAMMAR);
}

TEST(JianpuGrammar, MembersInOrder) {
  // Keys are collected by iteration, so the lists below check order as well as presence.
  std::vector<std::string> spec_keys, grammar_keys;
  for (const auto& [key, value] : JIANPU_SPEC.items()) spec_keys.push_back(key);
  for (const auto& [key, value] : JIANPU_GRAMMAR.items()) grammar_keys.push_back(key);
  EXPECT_EQ(spec_keys, (std::vector<std::string>{"version", "basis", "standardRules", "grammar", "copyRules"}));
  EXPECT_EQ(grammar_keys,
            (std::vector<std::string>{"bars", "maxCells", "metaPattern", "metaLikePattern", "notesPattern",
                                      "lyricsPattern", "dynamicsPattern", "baseNotePattern", "gracePrefixPattern",
                                      "graceSuffixPattern", "lyricPunctuationPattern", "lyricOpeningPunctuation",
                                      "lyricClosingPunctuation", "noteTokenPattern", "notePattern",
                                      "editorTagTokenPattern", "editorTagPattern", "accidentalSymbols",
                                      "notationMarks"}));
  EXPECT_EQ(JIANPU_SPEC["version"], "1.2");
  EXPECT_EQ(JIANPU_SPEC["basis"].size(), 2u);
  EXPECT_EQ(JIANPU_SPEC["standardRules"].size(), 11u);
  // Addresses are compared, not values: the grammar must be the member inside the specification,
  // not a copy that could drift from it.
  EXPECT_EQ(&JIANPU_GRAMMAR, &JIANPU_SPEC.at("grammar"));
}

TEST(JianpuGrammar, EditorTagPatternsAreTheLyricTagPatterns) {
  // The editor and the lyric parser must accept the same tags, so the grammar has to carry these
  // exact patterns.
  EXPECT_EQ(JIANPU_GRAMMAR["editorTagTokenPattern"], LYRIC_TAG_TOKEN_PATTERN);
  EXPECT_EQ(JIANPU_GRAMMAR["editorTagPattern"], LYRIC_TAG_LINE_RE.pattern());
  // Openings are [[, [*, [2 to [9 and [+2 to [+9, and the closings mirror them; [1 is not a tag.
  // The line pattern adds anchors and two groups, the first for an opening and the second for a
  // closing.
  EXPECT_EQ(LYRIC_TAG_TOKEN_PATTERN, R"re((?:(?:\[\[|\[(?:\*|[2-9]|\+[2-9]))|(?:\]\]|(?:\*|[2-9]|\+[2-9])\])))re");
  EXPECT_EQ(LYRIC_TAG_LINE_RE.pattern(),
            R"re(^(?:((?:\[\[|\[(?:\*|[2-9]|\+[2-9])))|((?:\]\]|(?:\*|[2-9]|\+[2-9])\])))$)re");
}

TEST(JianpuGrammar, CopyRules) {
  const Json& rules = JIANPU_SPEC["copyRules"];
  ASSERT_EQ(rules.size(), 22u);
  // Entry 0 precedes the numbered rules, so rule k sits at index k. Entries 17 to 21 hold the
  // worked example.
  for (int k = 1; k <= 16; ++k)
    EXPECT_TRUE(starts_with(rules[static_cast<std::size_t>(k)].get<std::string>(), std::to_string(k) + ". ")) << k;
  EXPECT_EQ(rules[4], "4. 小节线只用 |，终止线只用 ||，前后均不加空格；L: 必须在相同格位复制同一种线。每行最多 80 格。");
  EXPECT_EQ(rules[12],
            "12. 单个音符的顺序必须是：倚音前缀 → 变音 → 数字 → 高低音 → 附点 → 减时线 → 演奏记号 → 后倚音。例如 #5''./^。");
  EXPECT_EQ(rules[17], "标准示例：");
  EXPECT_EQ(rules[18], "@music 1=C 4/4");
  EXPECT_EQ(rules[19], "");
  EXPECT_EQ(rules[20], "N: 33/2/1.5,|6,15,-||");
  EXPECT_EQ(rules[21], "L: 主耶稣啊！我|赞美你；||");
  // The separately serialized copy rules must parse back to the same list.
  EXPECT_EQ(json_parse(JIANPU_COPY_RULES_JSON).value(), rules);
}

TEST(JianpuGrammar, JsonTextsAreSafeInsideAPageScript) {
  const Regex placeholder{"__[A-Z0-9_]+__"};
  for (const std::string* text : {&JIANPU_GRAMMAR_JSON, &JIANPU_COPY_RULES_JSON}) {
    // The HTML parser ends a script element at its closing tag even inside a string, hence no
    // "</". U+2028 and U+2029 count as line terminators in older JavaScript and would break a
    // string literal.
    EXPECT_EQ(text->find("</"), std::string::npos);
    EXPECT_EQ(text->find("\u2028"), std::string::npos);
    EXPECT_EQ(text->find("\u2029"), std::string::npos);
    EXPECT_FALSE(placeholder.contains(*text));
  }
}

TEST(JianpuGrammar, PunctuationSetsAndBars) {
  EXPECT_EQ(JIANPU_LYRIC_OPENING_PUNCTUATION.size(), 15u);
  EXPECT_EQ(JIANPU_LYRIC_CLOSING_PUNCTUATION.size(), 34u);
  // The two sets must be disjoint, or a mark could belong to both the cell before it and the one
  // after it. Straight quotes look the same at both ends and are filed under closing.
  for (char32_t c : JIANPU_LYRIC_OPENING_PUNCTUATION) EXPECT_FALSE(JIANPU_LYRIC_CLOSING_PUNCTUATION.contains(c));
  EXPECT_TRUE(JIANPU_LYRIC_CLOSING_PUNCTUATION.contains(U'"'));
  EXPECT_TRUE(JIANPU_LYRIC_CLOSING_PUNCTUATION.contains(U'\''));
  EXPECT_TRUE(JIANPU_LYRIC_OPENING_PUNCTUATION.contains(U'“'));
  EXPECT_TRUE(JIANPU_LYRIC_CLOSING_PUNCTUATION.contains(U'’'));
  EXPECT_EQ(JIANPU_BAR_TOKENS, (std::set<std::string, std::less<>>{"|", "||"}));
  EXPECT_EQ(MAX_JIANPU_CELLS, 80);
}

TEST(JianpuGrammar, LinePatterns) {
  // The upper meter number runs from 1 to 32 without a leading zero, the lower one is 1, 2, 4, 8
  // or 16, and the key is a letter A to G with an optional # or b before it.
  for (const char* good : {"@music 1=#F 6/8", "@music 1=bB 12/16", "@music 1=C 32/1", "@music 1=C 4/4"})
    EXPECT_TRUE(JIANPU_META_RE.full_match(good)) << good;
  // Such lines fail the strict pattern but still pass the loose one, so they can be told apart
  // from ordinary lyrics.
  for (const char* bad :
       {"@music 1=C 33/4", "@music 1=C 04/4", "@music 1=C 4/3", "@music 1=H 4/4", "@music 1=C  4/4", "@Music 1=C 4/4"}) {
    EXPECT_FALSE(JIANPU_META_RE.full_match(bad)) << bad;
    EXPECT_TRUE(JIANPU_META_ANY_CASE_RE.match(bad)) << bad;
  }
  EXPECT_TRUE(JIANPU_META_ANY_CASE_RE.match("@music"));
  EXPECT_TRUE(JIANPU_META_ANY_CASE_RE.match("@music x"));
  // The word must end after "music", so a longer word is not taken for a header.
  EXPECT_FALSE(JIANPU_META_ANY_CASE_RE.match("@musical"));
  // The server's \d reads any script's digits, so this header is valid and its meter is 14/4.
  EXPECT_EQ(JIANPU_META_RE.full_match_groups("@music 1=C 1٤/4")->group(1), "1=C 1٤/4");

  // One space follows the colon, no more, and a verse number has a single digit other than 0.
  // Group 2 holds the lyric text.
  EXPECT_FALSE(JIANPU_LYRICS_RE.full_match("L:  x"));
  EXPECT_FALSE(JIANPU_LYRICS_RE.full_match("L0: x"));
  EXPECT_FALSE(JIANPU_LYRICS_RE.full_match("L10: x"));
  EXPECT_EQ(JIANPU_LYRICS_RE.full_match_groups("L3: a b")->group(2), "a b");
  EXPECT_FALSE(JIANPU_NOTES_RE.full_match("N: 1 2"));
  EXPECT_TRUE(JIANPU_DYNAMICS_RE.full_match("D: mf"));
  EXPECT_FALSE(JIANPU_DYNAMICS_RE.full_match("D: fff"));

  // A small letter, a full-width colon or a misplaced space looks like a prefix without being one.
  for (const char* near : {"n: 123", "N：123", "L12 : x", "D :p"}) {
    EXPECT_TRUE(JIANPU_PREFIX_LIKE_RE.match(near)) << near;
    EXPECT_FALSE(JIANPU_PREFIX_RE.match(near)) << near;
  }
  EXPECT_TRUE(JIANPU_PREFIX_LIKE_RE.match("N:123"));
  EXPECT_TRUE(JIANPU_PREFIX_RE.match("N:123"));
  // The missing space after the colon passes both prefix checks and is caught by the full line
  // pattern.
  EXPECT_FALSE(JIANPU_NOTES_RE.full_match("N:123"));
}

TEST(JianpuGrammar, NotePattern) {
  // The parts have a fixed order: grace notes in braces, accidental, digit, octave marks, dots,
  // slashes, a mark, trailing grace notes. All but the digit may be absent, and a lone dash also
  // matches.
  for (const char* good : {"{1234}5{7}", "bb0,,..//tr", "#5''./^", "-", "0", "x7w", "n1;"})
    EXPECT_TRUE(JIANPU_NOTE_RE.full_match(good)) << good;
  // The cases exceed a limit (four grace digits, two dots, two slashes, one mark), use a digit
  // outside the range, or put a dot after a slash.
  for (const char* bad : {"{12345}5", "{0}5", "5...", "5///", "5/.", "5^v", "8", "--", ""})
    EXPECT_FALSE(JIANPU_NOTE_RE.full_match(bad)) << bad;
}

}  // namespace
}  // namespace corvale::lyrics

/*
 * Checks how a pair of note and lyric lines becomes one score record. The note line is first split
 * with its brackets attached, then parsed into bare tokens plus slur and tuplet index lists; the
 * lyric line is split into cells with their punctuation. The pair validator puts the two side by
 * side, adds blank cells under held notes and compares bar lines. A refusal is reported as an
 * error text with empty tokens or a null score, so callers must look at the error first.
 */
#include "lyrics/jianpu_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvale::lyrics {
namespace {

using Texts = std::vector<std::string>;

Texts texts(const Json& list) { return list.get<Texts>(); }

// An opening bracket goes to the note after it and a closing one to the note before it. "||" is
// taken whole before "|" is tried, and unknown characters and spaces remain as tokens of their own
// for later steps to refuse. In "()" no note stands between the brackets, and the closing one
// comes out first.
TEST(JianpuNoteTokens, SplitKeepsBracketsOnTheirNotes) {
  const std::vector<std::pair<std::string, Texts>> cases = {
      {"T(12/3/)", {"T(1", "2/", "3/)"}},
      {"(3|5)", {"(3", "|", "5)"}},
      {"5{3}(6", {"5{3}", "(6"}},
      {"1 2", {"1", " ", "2"}},
      {"()", {")", "("}},
      {"1||2|", {"1", "||", "2", "|"}},
      {"#5''./^{12}-", {"#5''./^{12}", "-"}},
      {"bb0,,..//tr", {"bb0,,..//tr"}},
      {"{1234}5{7}", {"{1234}5{7}"}},
      {"128", {"1", "2", "8"}},
      {"主1", {"主", "1"}},
      {"Tx", {"T", "x"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(_jianpu_note_tokens(text), expected);
  }
}

TEST(JianpuNoteTokens, SlurEndpoints) {
  // An endpoint must be a complete note from 1 to 7, with its ornaments allowed. Rests, held
  // notes, bars and malformed notes cannot carry the end of a slur.
  for (const char* yes : {"1", "7", "{12}3", "5{3}", "#5''./^", "bb2,,"}) EXPECT_TRUE(_jianpu_slur_endpoint(yes)) << yes;
  for (const char* no : {"0", "-", "|", "||", "8", "", "x", "5...", "{0}5"}) EXPECT_FALSE(_jianpu_slur_endpoint(no)) << no;
}

TEST(JianpuNoteTokens, ParsedSlursAndTuplets) {
  struct Case {
    std::string text;
    Texts tokens;
    std::string slurs, tuplets;
  };
  // Slurs are [first, last] and tuplets [first, last, count], as indexes into the tokens without
  // brackets. Bars take an index too, so (3|5) spans 0 to 2. Grace notes belong to their note and
  // take none: in (1{2}3)T(456) the tuplet starts at index 2.
  for (const Case& c : std::vector<Case>{
           {"T(12/3/)(45)|", {"1", "2/", "3/", "4", "5", "|"}, "[[3,4]]", "[[0,2,3]]"},
           {"(3|5)", {"3", "|", "5"}, "[[0,2]]", "[]"},
           {"T(12345)", {"1", "2", "3", "4", "5"}, "[]", "[[0,4,5]]"},
           {"(1{2}3)T(456)", {"1{2}", "3", "4", "5", "6"}, "[[0,1]]", "[[2,4,3]]"},
           {"({2}3{4}5)", {"{2}3{4}", "5"}, "[[0,1]]", "[]"},
       }) {
    SCOPED_TRACE(c.text);
    JianpuNoteTokens r = _parse_jianpu_note_tokens(c.text);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.tokens, c.tokens);
    EXPECT_EQ(json_compact(r.slurs), c.slurs);
    EXPECT_EQ(json_compact(r.tuplets), c.tuplets);
  }
}

TEST(JianpuNoteTokens, BracketRefusals) {
  // The tuplet size is checked on the tokens inside, bars and dashes included, before their kind:
  // T(1|23) has four and gets the size message, while T(1|2) has three and is refused for its bar.
  // An unclosed bracket is noticed at the end of the line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"T(1T(23)", "连音组不能嵌套"},
      {"T((12)3)", "连音组不能与连音线重叠"},
      {"(1T(23))", "连音组不能与连音线重叠"},
      {"(T(123))", "连音组请写成 T(123) 或 T(12345)"},
      {"((35))", "连音线括号必须紧贴首尾音符，例如 (35)"},
      {"()", "连音线括号必须紧贴首尾音符，例如 (35)"},
      {"12(", "连音线括号必须紧贴首尾音符，例如 (35)"},
      {"(3|)", "连音线首尾必须是 1–7 音符"},
      {"(05)", "连音线首尾必须是 1–7 音符"},
      {"(3-)", "连音线首尾必须是 1–7 音符"},
      {"(1(23)", "连音线不能嵌套"},
      {"35)", "连音线缺少开始括号 ("},
      {"(3)", "连音线至少需要包含两个音符"},
      {"(1)(2)", "连音线至少需要包含两个音符"},
      {"T(1)", "连音组必须包含 3 或 5 个音符"},
      {"T(1|23)", "连音组必须包含 3 或 5 个音符"},
      {"T(1|2)", "连音组不能跨越小节线"},
      {"T(1-2)", "连音组不能包含增时线"},
      {"(35", "连音线缺少结束括号 )"},
      {"T(123", "连音组缺少结束括号 )"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    JianpuNoteTokens r = _parse_jianpu_note_tokens(text);
    EXPECT_EQ(r.error, message);
    // No partial token list comes with an error.
    EXPECT_TRUE(r.tokens.empty());
  }
}

TEST(JianpuLyricTokens, CellsWithTheirPunctuation) {
  // A Chinese character is a cell of its own, while letters of other scripts run together as a
  // word. Closing punctuation joins the cell before it, opening punctuation the one after it. With
  // no such neighbour it goes the other way: "，开" at the start of a line, "尾（" at its end.
  // Apostrophes and hyphens inside a word do not split it, but a dash after a space is a separate
  // cell.
  const std::vector<std::pair<std::string, Texts>> cases = {
      {"Sing to the Lord, all the earth", {"Sing", "to", "the", "Lord,", "all", "the", "earth"}},
      {"don't rock'n'roll well-known", {"don't", "rock'n'roll", "well-known"}},
      {"“主啊，”我们|_，", {"“主", "啊，”", "我", "们", "|", "_，"}},
      {"|，你", {"|", "，你"}},
      {"a - b", {"a", "-", "b"}},
      {"3.14", {"3.", "14"}},
      {"abc中文", {"abc", "中", "文"}},
      {"かな漢字", {"かな", "漢", "字"}},
      {"末尾（", {"末", "尾（"}},
      {"，开头", {"，开", "头"}},
      {"e.g.", {"e.", "g."}},
      {"a'中", {"a'", "中"}},
      {"a||b", {"a", "||", "b"}},
      {"①Ⅻ〇٣x", {"①Ⅻ〇٣x"}},
      {"(Jesus)", {"(Jesus)"}},
      {"a -b", {"a", "-", "b"}},
      {"'tis", {"'tis"}},
      {"한국어 말", {"한국어", "말"}},
      {"𠀀𠀁", {"𠀀", "𠀁"}},
      {"", {}},
      {"“", {"“"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(_jianpu_lyric_tokens(text), expected);
  }
}

TEST(JianpuLyricTokens, CjkRanges) {
  // These are the first and last code points of the accepted ranges; U+33FF and U+323B0 below lie
  // just outside.
  for (char32_t cp : {U'\u3400', U'\u4DBF', U'\u4E00', U'\u9FFF', U'\uF900', U'\uFAFF', U'\U00020000', U'\U000323AF'})
    EXPECT_TRUE(_is_jianpu_cjk(cp)) << std::hex << static_cast<unsigned>(cp);
  // Kana and Hangul are left out on purpose of the cell rule: "かな漢字" splits into "かな", "漢" and
  // "字".
  for (char32_t cp : {U'\u3007', U'\u3042', U'\uAC00', U'\u3001', U'a', U'\u33FF', U'\U000323B0'})
    EXPECT_FALSE(_is_jianpu_cjk(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(ValidateJianpuPair, ScoreRecord) {
  // Eleven note tokens meet ten lyric cells. The dash holds the previous note, so a blank cell is
  // put under it and both lists end with eleven entries.
  JianpuPairResult r = _validate_jianpu_pair("33/2/1.5,|6,15,-||", "主耶稣啊！我|赞美你；||");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(json_compact(r.score),
            R"({"type":"score","notes":["3","3/","2/","1.","5,","|","6,","1","5,","-","||"],)"
            R"("lyrics":["主","耶","稣","啊！","我","|","赞","美","你；","","||"],"slurs":[],"tuplets":[]})");

  JianpuPairResult tuplet = _validate_jianpu_pair("T(12/3/)(45)|", "一二三四五|");
  ASSERT_EQ(tuplet.error, "");
  EXPECT_EQ(texts(tuplet.score["notes"]), (Texts{"1", "2/", "3/", "4", "5", "|"}));
  EXPECT_EQ(json_compact(tuplet.score["tuplets"]), "[[0,2,3]]");
  EXPECT_EQ(json_compact(tuplet.score["slurs"]), "[[3,4]]");

  // The singer writes nothing for the dash: two characters become three cells.
  JianpuPairResult dash = _validate_jianpu_pair("1-2", "我们");
  ASSERT_EQ(dash.error, "");
  EXPECT_EQ(texts(dash.score["lyrics"]), (Texts{"我", "", "们"}));
}

TEST(ValidateJianpuPair, Refusals) {
  // Eighty letters without spaces form a single lyric cell, so the accepted case needs the spaced
  // text. In the 81-cell refusals below, the counts differ as well, and the limit message shows
  // that the limit is checked first.
  const std::string eighty_notes(80, '1'), eighty_cells(80, 'a');
  std::string spaced_cells;
  for (int k = 0; k < 80; ++k) spaced_cells += "a ";
  EXPECT_EQ(_validate_jianpu_pair(eighty_notes, spaced_cells).error, "");

  struct Case {
    std::string notes, lyrics, message;
  };
  // Counts are compared bar by bar and leave out dashes: "1-2" against three characters reports 2
  // and 3. After the last bar of "12|" no note is left, hence the 0. A missing bar or one of the
  // other kind is reported by its cell: in "12|3||" the double bar is cell 5.
  for (const Case& c : std::vector<Case>{
           {"1 2", "a b", "N: 音符之间不能有空格"},
           {"12|3", "我|你", "谱词格位不一致（谱 2，词 1）"},
           {"1-2", "我们你", "谱词格位不一致（谱 2，词 3）"},
           {"12", "我们|", "第 3 格的小节线未对齐"},
           {"12||", "我们", "第 3 格的小节线未对齐"},
           {"12|3||", "我们|你|", "第 5 格的小节线未对齐"},
           {"12|", "我们|你", "谱词格位不一致（谱 0，词 1）"},
           {"12|", "我们|你|", "谱词格位不一致（谱 0，词 2）"},
           {"128", "我们你", "第 3 格不支持简谱记号：8"},
           {"_", "_", "第 1 格不支持简谱记号：_"},
           {"5...", "a", "第 2 格不支持简谱记号：."},
           {"", "a", "简谱行没有音符"},
           {eighty_notes + "1", eighty_cells, "一行简谱不能超过 80 个格位"},
           {std::string(79, '1') + "|-", eighty_cells, "一行简谱不能超过 80 个格位"},
           {"T(1-2)", "abc", "连音组不能包含增时线"},
       }) {
    SCOPED_TRACE(c.notes + " / " + c.lyrics);
    JianpuPairResult r = _validate_jianpu_pair(c.notes, c.lyrics);
    EXPECT_EQ(r.error, c.message);
    EXPECT_TRUE(r.score.is_null());
  }
}

TEST(ValidateJianpuPair, BarsMayStartALineAndLyricsMayBeBlankCells) {
  // The opening bar occupies index 0, so the slur from 2 to 3 across the inner bar is [2,4]. The
  // underscore keeps the cell under the first note blank without shifting the text.
  JianpuPairResult r = _validate_jianpu_pair("|1(2|3)||", "|_ 主|你||");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(texts(r.score["lyrics"]), (Texts{"|", "_", "主", "|", "你", "||"}));
  EXPECT_EQ(json_compact(r.score["slurs"]), "[[2,4]]");
}

}  // namespace
}  // namespace corvale::lyrics

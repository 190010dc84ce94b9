/*
 * Checks the parser that turns source lines into a lyrics tree: which texts it refuses and with
 * what message, which it accepts, and the exact nodes it builds for blocks, scores and sermon
 * items. A successful parse gives the tree together with the cleaned lines, and the zero-based
 * source indexes in the nodes point into those lines. A refusal gives only an error, which counts
 * lines from 1. Many trees are compared as compact JSON text, so the order of keys matters as well
 * as their values. The last test reads single tag lines without the parser.
 */
#include "lyrics/lyrics_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lyrics/lyrics_format.h"

namespace corvale::lyrics {
namespace {

Json text_lines(const std::vector<std::string>& lines) { return Json(lines); }

// Builds texts that sit exactly at, or one past, a size limit.
std::vector<std::string> repeated(const std::string& line, std::size_t count) {
  return std::vector<std::string>(count, line);
}

// Puts tags around generated lines by appending the parts in order.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One refused text. The line is the 1-based number expected in the error, and the message is the
// rule alone, without the item name and line that lyrics_refusal adds.
struct Refused {
  const char* label;
  std::vector<std::string> lines;
  std::size_t line;
  std::string message;
};

TEST(ParseLyricsTree, RefusalsNameTheItemLineAndRule) {
  const std::vector<Refused> cases = {
      {"spaces in notes", {"N: 1 2"}, 1, "N: 音符之间不能有空格"},
      {"empty card", {"[[", "]]"}, 2, "固定卡片中没有诗歌内容"},
      {"lower-case prefix", {"n: 1"}, 1, "简谱前缀只支持大写字母和半角冒号"},
      {"full-width colon", {"N：1"}, 1, "简谱前缀只支持大写字母和半角冒号"},
      {"numbered prefix with blank", {"L12 : x"}, 1, "简谱前缀只支持大写字母和半角冒号"},
      {"no space after colon", {"N:1"}, 1, "简谱前缀的冒号后必须保留一个空格"},
      {"two spaces after colon", {"N:  1"}, 1, "简谱前缀的冒号后必须保留一个空格"},
      {"empty rest after prefix", {"a", "L:"}, 2, "简谱前缀的冒号后必须保留一个空格"},
      {"tag with bracket", {"[*]"}, 1, "每个结构标签必须独占一行"},
      {"closing token in lyric", {"诗篇 23:2]"}, 1, "每个结构标签必须独占一行"},
      {"card token in lyric", {"a]]"}, 1, "每个结构标签必须独占一行"},
      {"count one", {"[1"}, 1, "不支持的标签或标签未独占一行"},
      {"count ten", {"[10"}, 1, "不支持的标签或标签未独占一行"},
      {"angle pair", {"a < b > c"}, 1, "不支持的标签或标签未独占一行"},
      {"double angle", {"a << b"}, 1, "不支持的标签或标签未独占一行"},
      {"trailing bracket", {"ab]"}, 1, "不支持的标签或标签未独占一行"},
      {"full-width bracket", {"［*"}, 1, "标签只支持半角字符"},
      {"full-width angle in lyric", {"主＜"}, 1, "标签只支持半角字符"},
      {"blank below opening", {"[[", ""}, 2, "开始标签下方不能有空行"},
      {"blank above closing", {"[*", "a", "", "*]"}, 3, "结束标签上方不能有空行"},
      {"repeat in repeat", {"[2", "a", "[3", "b", "3]", "2]"}, 3, "重复标签不能嵌套同类标签"},
      {"chorus in chorus", {"[*", "a", "[*", "b", "*]", "*]"}, 3, "副歌标签不能嵌套同类标签"},
      {"duplicate in duplicate", {"[+2", "a", "[+3", "b", "+3]", "+2]"}, 3, "复制标签不能嵌套同类标签"},
      {"tag inside card", {"[[", "a", "[*", "b", "*]", "]]"}, 3, "固定卡片内不能包含其它标签；请先用 ]] 结束卡片"},
      {"card inside card", {"[[", "a", "[[", "b", "]]", "]]"}, 3, "固定卡片标签不能嵌套"},
      {"mismatched close", {"a", "b", "[*", "[2", "c", "d", "e", "*]"}, 8, "结束标签 *] 与第 4 行的 [2 不匹配"},
      {"close without open", {"*]"}, 1, "结束标签 *] 没有对应的开始标签 [*"},
      {"card close without card", {"]]"}, 1, "结束标签 ]] 没有对应的开始标签 [["},
      {"card close in chorus", {"[*", "a", "]]"}, 3, "结束标签 ]] 没有对应的开始标签 [["},
      {"unclosed repeat in chorus", {"[*", "a", "[2", "b"}, 3, "开始标签 [2 缺少结束标签 2]"},
      {"unclosed card", {"[[", "a"}, 1, "开始标签 [[ 缺少结束标签 ]]"},
      {"unclosed duplicate", {"x", "[+3", "a"}, 2, "开始标签 [+3 缺少结束标签 +3]"},
      {"header without blank", {"@music 1=C 4/4", "N: 1", "L: a"}, 2, "@ 开头行的下方必须空一行"},
      {"bad header before line", {"@MUSIC x", "a"}, 2, "@ 开头行的下方必须空一行"},
      {"sermon without blank", {"@sermon", "T: x"}, 2, "@ 开头行的下方必须空一行"},
      {"upper-case header", {"@MUSIC 1=C 4/4", ""}, 1, "简谱信息格式必须为 @music 调号 拍号"},
      {"bare header", {"@music", ""}, 1, "简谱信息格式必须为 @music 调号 拍号"},
      {"lone numbered verse", {"N: 1", "L1: a"}, 2, "单段歌词请使用 L:"},
      {"verses out of order", {"N: 1", "L: a", "L2: b"}, 2, "多段歌词请连续使用 L1:、L2:、L3: …"},
      {"verses skip", {"N: 1", "L1: a", "L3: b"}, 2, "多段歌词请连续使用 L1:、L2:、L3: …"},
      {"note below numbered verse", {"N: 1", "L1: a", "L2: b", "N: 1"}, 4,
       "上一行是带编号的 L: 时，N: 或 D: 前必须空一行"},
      {"plain numbered verse above note", {"L1: a", "N: 1"}, 1, "L: 行前缺少对应的 N: 行"},
      {"bad dynamics", {"D: 2024", "N: 1"}, 1, "强弱记号只支持 pp、p、mp、mf、f、ff"},
      {"dynamics at the end", {"a", "D: mf"}, 2, "强弱记号后必须紧跟一行 N:"},
      {"dynamics before plain line", {"D: mf", "a"}, 1, "强弱记号后必须紧跟一行 N:"},
      {"header then plain line", {"@music 1=C 4/4", "", "a"}, 1, "简谱信息后必须紧跟一行 N:"},
      {"header then tag", {"@music 1=C 4/4", "", "[*", "a", "*]"}, 1, "简谱信息后必须紧跟一行 N:"},
      {"header at the end", {"a", "@music 1=C 4/4"}, 2, "简谱信息后必须紧跟一行 N:"},
      {"second header", {"@music 1=C 4/4", "", "@music 1=D 4/4", "", "N: 1", "L: a"}, 3,
       "上一行简谱信息后缺少 N: 行"},
      {"lyric without notes", {"L: a"}, 1, "L: 行前缺少对应的 N: 行"},
      {"notes without lyric", {"N: 1"}, 1, "N: 行后必须紧跟至少一行 L:"},
      {"notes then plain line", {"N: 1", "a"}, 1, "N: 行后必须紧跟至少一行 L:"},
      {"lyric does not fit", {"a", "N: 12|3", "L: 我|你"}, 3, "谱词格位不一致（谱 2，词 1）"},
      {"sermon as third content", {"a", "b", "@sermon"}, 3, "@sermon 必须作为讲章的第一条内容且只能出现一次"},
      {"second sermon line", {"@sermon", "", "@sermon"}, 3, "@sermon 必须作为讲章的第一条内容且只能出现一次"},
      {"sermon inside open score", {"N: 1", "L: a", "@sermon"}, 3, "@sermon 必须作为讲章的第一条内容且只能出现一次"},
      {"mixed verse counts in card",
       {"[[", "N: 1", "L1: a", "L2: b", "", "N: 1", "L1: a", "L2: b", "L3: c", "]]"}, 10,
       "同一固定卡片内的多段简谱必须使用相同的歌词段数"},
      {"thirteen lines in card", joined({{"[["}, repeated("a", 13), {"]]"}}), 14, "一张固定卡片最多只能有 12 行诗歌"},
      {"score as thirteenth entry", joined({{"[["}, repeated("a", 12), {"N: 1", "L: a", "]]"}}), 14,
       "一张固定卡片最多只能有 12 行诗歌或简谱"},
      {"thirteen sermon items in card", joined({{"@sermon", "", "[["}, repeated("B: x", 13), {"]]"}}), 16,
       "一张讲章卡片最多只能有 12 项内容"},
      {"thirteenth plain line in sermon card", joined({{"@sermon", "", "[["}, repeated("B: x", 12), {"a", "]]"}}), 16,
       "一张讲章卡片最多只能有 12 项内容"},
      {"too many lines", repeated("a", 1001), 1001, "诗歌和标签合计不能超过 1000 行"},
      {"too many blank lines", repeated("", 1001), 1001, "诗歌和标签合计不能超过 1000 行"},
      {"spaces in notes beyond the limit", joined({repeated("a", 1000), {"N: 1 2"}}), 1001, "N: 音符之间不能有空格"},
      {"long line beyond the limit", joined({repeated("a", 1000), {std::string(1200, 'x')}}), 1001, "诗歌行过长"},
      {"long line", {std::string(1001, 'x')}, 1, "诗歌行过长"},
  };
  for (const Refused& c : cases) {
    // The label appears in any failure of this round, since all cases share the same assertions.
    SCOPED_TRACE(c.label);
    LyricsParseResult r = _parse_lyrics_tree("t", text_lines(c.lines));
    EXPECT_EQ(r.error, lyrics_refusal("t", c.line, c.message));
    // A refusal leaves neither a partial tree nor partial lines, so a caller has nothing to use
    // but the error.
    EXPECT_TRUE(r.tree.is_null());
    EXPECT_TRUE(r.lines.is_null());
  }
}

TEST(ParseLyricsTree, RefusalFormUsesTheItemName) {
  LyricsParseResult r = _parse_lyrics_tree("奇异恩典", text_lines({"a", "b", std::string(1001, 'x')}));
  // The whole message is written out here because the table above builds its expected text with
  // lyrics_refusal, and a change in that helper would go unseen there.
  EXPECT_EQ(r.error, "《奇异恩典》第 3 行：诗歌行过长");
}

TEST(ParseLyricsTree, AcceptedTexts) {
  // Near misses of the refusals. 999 lyrics + 1 blank line = 1000 lines and a line of 1000
  // characters sit exactly on their limits; "Note: x" begins like a notes line but is plain text;
  // and a card may mix a single-verse score with a three-verse one, since only scores with several
  // verses must agree in number.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"plain line that looks like a prefix", {"Note: x"}},
      {"padded chorus tag", {"  [*  ", "a", "*]"}},
      {"header word", {"@musical", ""}},
      {"card in chorus", {"[*", "[[", "a", "]]", "*]"}},
      {"unnumbered verse then notes", {"N: 1", "L: a", "N: 2", "L: b"}},
      {"one-verse and three-verse blocks in a card",
       {"[[", "N: 1", "L: a", "N: 1", "L1: a", "L2: b", "L3: c", "]]"}},
      {"twelve lines in a card", joined({{"[["}, repeated("a", 12), {"]]"}})},
      {"a thousand lines", joined({repeated("a", 999), {""}})},
      {"line of a thousand characters", {std::string(1000, 'x')}},
      {"only the sermon line", {"@sermon"}},
      {"date in a sermon", {"@sermon", "", "D: 2024年5月"}},
      {"full header block", {"@music 1=#F 6/8", "", "D: pp", "N: 1", "L: a"}},
      // A pending music line does not stop "@sermon": stored library texts of this form must keep loading.
      {"sermon after pending header", {"@music 1=C 4/4", "", "@sermon", "", "N: 1", "L: a", "", "T: 标题"}},
  };
  for (const auto& [label, lines] : cases) {
    SCOPED_TRACE(label);
    LyricsParseResult r = _parse_lyrics_tree("t", text_lines(lines));
    EXPECT_TRUE(r.ok()) << r.error;
    ASSERT_TRUE(r.lines.is_array());
    // Blank lines and tags are kept in the result too, one line for each entry, so indexes into
    // the source stay valid.
    EXPECT_EQ(r.lines.size(), lines.size());
  }
}

TEST(ParseLyricsTree, EmptyAndBlankTexts) {
  LyricsParseResult empty = _parse_lyrics_tree("t", Json::array());
  EXPECT_EQ(json_compact(empty.tree), R"({"type":"root","children":[]})");
  EXPECT_EQ(empty.lines, Json::array());
  EXPECT_TRUE(empty.ok());

  // Blank lines make no nodes, but each remains as an empty string after cleaning.
  LyricsParseResult blank = _parse_lyrics_tree("t", text_lines({"", " ", "\t"}));
  EXPECT_EQ(json_compact(blank.tree), R"({"type":"root","children":[]})");
  EXPECT_EQ(blank.lines, Json::array({"", "", ""}));

  // A null value in place of the list is accepted as a text.
  EXPECT_TRUE(_parse_lyrics_tree("t", Json()).ok());

  // The sermon line sets a flag on the root instead of adding a child, and a blank line before it
  // does not count as content. In the trees above the key is absent, not false.
  LyricsParseResult sermon_only = _parse_lyrics_tree("t", text_lines({"", "@sermon"}));
  EXPECT_EQ(json_compact(sermon_only.tree), R"({"type":"root","children":[],"sermon":true})");
}

TEST(ParseLyricsTree, LinesAreCleanedAndEveryEntryGivesOneLine) {
  // The explicit length 7 keeps the NUL in the literal. Cleaning removes it and the carriage
  // return, so "a" and "b" join; the number becomes its text and null becomes an empty line that
  // still holds its place at index 2.
  LyricsParseResult r = _parse_lyrics_tree("t", Json::array({std::string("\ta\r\0b  ", 7), 12, nullptr, "  [2", "x", "2]"}));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.lines, Json::array({"ab", "12", "", "[2", "x", "2]"}));
  EXPECT_EQ(r.tree["children"][0]["text"], "ab");
  EXPECT_EQ(r.tree["children"][1]["text"], "12");
}

TEST(ParseLyricsTree, RepeatNode) {
  LyricsParseResult r = _parse_lyrics_tree("t", text_lines({"[2", "一", "2]"}));
  ASSERT_TRUE(r.ok()) << r.error;
  // The range covers the tag lines, 0 and 2, while the lyric between them has its own index, 1.
  // The count is stored as a number.
  EXPECT_EQ(json_compact(r.tree["children"]),
            R"([{"type":"repeat","children":[{"type":"text","text":"一","sourceIndex":1}],"sourceStart":0,"value":2,"sourceEnd":2}])");
  EXPECT_EQ(r.lines, Json::array({"[2", "一", "2]"}));
}

TEST(ParseLyricsTree, BlockNodes) {
  LyricsParseResult r = _parse_lyrics_tree("t", text_lines({"[+3", "[[", "a", "]]", "+3]", "[*", "b", "*]"}));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(json_compact(r.tree["children"]),
            R"([{"type":"duplicate","children":[{"type":"card","children":[{"type":"text","text":"a","sourceIndex":2}],)"
            R"("sourceStart":1,"sourceEnd":3}],"sourceStart":0,"value":3,"sourceEnd":4},)"
            R"({"type":"chorus","children":[{"type":"text","text":"b","sourceIndex":6}],"sourceStart":5,"sourceEnd":7}])");
}

TEST(ParseLyricsTree, ScoreNodeKeysInOrder) {
  LyricsParseResult r =
      _parse_lyrics_tree("t", text_lines({"@music 1=D 3/4", "", "D: mf", "N: (12)|T(3/4/5/)", "L1: 主耶|稣啊我", "L2: a b|c d e"}));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.tree["children"].size(), 1u);
  EXPECT_EQ(json_compact(r.tree["children"][0]),
            R"({"type":"score","notes":["1","2","|","3/","4/","5/"],"notesSourceIndex":3,"slurs":[[0,1]],)"
            R"("tuplets":[[3,5,3]],"lyricsRows":[{"label":1,"lyrics":["主","耶","|","稣","啊","我"],"sourceIndex":4},)"
            R"({"label":2,"lyrics":["a","b","|","c","d","e"],"sourceIndex":5}],"meta":"1=D 3/4","dynamics":"mf",)"
            R"("dynamicsSourceIndex":2,"sourceStart":0,"sourceEnd":5})");
}

TEST(ParseLyricsTree, ScoreWithoutHeaderOrDynamics) {
  // Without a header or dynamics their keys are left out and the range starts at the notes line. A
  // plain "L:" verse has a null label. The following lyric ends the score and becomes a node of
  // its own.
  LyricsParseResult r = _parse_lyrics_tree("t", text_lines({"a", "N: 1", "L: 主", "b"}));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(json_compact(r.tree["children"][1]),
            R"({"type":"score","notes":["1"],"notesSourceIndex":1,"slurs":[],"tuplets":[],)"
            R"("lyricsRows":[{"label":null,"lyrics":["主"],"sourceIndex":2}],"sourceStart":1,"sourceEnd":2})");
  EXPECT_EQ(r.tree["children"][2]["text"], "b");
}

TEST(ParseLyricsTree, ScoreEndingAtClosingTagBelongsToTheBlock) {
  // The score is still open when "*]" arrives and must be finished before the chorus is closed. In
  // the other order it would land beside the chorus in the root, which would then have two
  // children.
  LyricsParseResult r = _parse_lyrics_tree("t", text_lines({"[*", "N: 1", "L: a", "*]"}));
  ASSERT_TRUE(r.ok()) << r.error;
  const Json& chorus = r.tree["children"][0];
  EXPECT_EQ(r.tree["children"].size(), 1u);
  EXPECT_EQ(chorus["type"], "chorus");
  EXPECT_EQ(chorus["children"][0]["type"], "score");
  EXPECT_EQ(chorus["sourceEnd"], 3);
}

TEST(ParseLyricsTree, SermonItems) {
  // The sign after the colon sets the alignment: "|" is center and ">" is right. Two points on one
  // line share a group number, here 4, which is the source index 3 plus 1. Points whose text
  // already begins with a number, such as "3." or "第四点", get no pointNumber, so the number is not
  // shown twice.
  LyricsParseResult r =
      _parse_lyrics_tree("t", text_lines({"@sermon", "", "T:| 主日信息", "P: 信心 P:> 盼望", "P: 3. 结语", "P: 第四点"}));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.tree["sermon"], true);
  EXPECT_EQ(json_compact(r.tree["children"]),
            R"([{"type":"sermon-title","text":"主日信息","sourceIndex":2,"align":"center"},)"
            R"({"type":"sermon-point","text":"信心","sourceIndex":3,"inlineGroup":4,"pointNumber":1},)"
            R"({"type":"sermon-point","text":"盼望","sourceIndex":3,"align":"right","inlineGroup":4,"pointNumber":2},)"
            R"({"type":"sermon-point","text":"3. 结语","sourceIndex":4},)"
            R"({"type":"sermon-point","text":"第四点","sourceIndex":5}])");
}

TEST(ParseLyricsTree, SermonDirectiveKinds) {
  // Inside a sermon "D:" is a date, not a dynamics mark. A line that matches no directive stays a
  // plain text node instead of being refused.
  LyricsParseResult r = _parse_lyrics_tree(
      "t", text_lines({"@sermon", "", "B:< 要点", "E: 强调", "Q: 经文", "R: 约翰福音 3:16", "A: 讲员", "D: 2024年5月",
                       "P: （一）开始", "P: 1、起初", "P: (2)然后", "P: 第二項", "P: 普通", "not a directive"}));
  ASSERT_TRUE(r.ok()) << r.error;
  const Json& c = r.tree["children"];
  std::vector<std::string> types;
  for (const Json& node : c) types.push_back(node["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"sermon-bullet", "sermon-emphasis", "sermon-quote", "sermon-reference",
                                             "sermon-speaker", "sermon-date", "sermon-point", "sermon-point",
                                             "sermon-point", "sermon-point", "sermon-point", "text"}));
  EXPECT_EQ(c[0]["align"], "left");
  // These four points bring their own numbers in different styles; the plain one after them is the
  // fifth point.
  for (int k = 6; k <= 9; ++k) EXPECT_FALSE(c[k].contains("pointNumber")) << k;
  EXPECT_EQ(c[10]["pointNumber"], 5);  // numbered points still take up their number
}

// Each card counts its points from 1 without moving the count outside: "a" is 1, the first card
// holds 1 and 2, and "d" goes on with 2.
TEST(ParseLyricsTree, PointsAreNumberedPerCardAndAcrossTheText) {
  LyricsParseResult r =
      _parse_lyrics_tree("t", text_lines({"@sermon", "", "P: a", "[[", "P: b", "P: c", "]]", "P: d", "[[", "P: e", "]]"}));
  ASSERT_TRUE(r.ok()) << r.error;
  const Json& c = r.tree["children"];
  EXPECT_EQ(c[0]["pointNumber"], 1);
  EXPECT_EQ(c[1]["children"][0]["pointNumber"], 1);
  EXPECT_EQ(c[1]["children"][1]["pointNumber"], 2);
  EXPECT_EQ(c[2]["pointNumber"], 2);
  EXPECT_EQ(c[3]["children"][0]["pointNumber"], 1);
}

TEST(ParseLyricsTree, InlineGroupNeedsEveryPieceToBeADirective) {
  // Only the first line splits. In "x P: y" the leading piece is not a directive, so the whole
  // line stays one text node: 2 points + 1 point + 1 text = 4 nodes.
  LyricsParseResult r = _parse_lyrics_tree("t", text_lines({"@sermon", "", "P: 信心 P: 盼望", "P: a P:", "x P: y"}));
  ASSERT_TRUE(r.ok()) << r.error;
  const Json& c = r.tree["children"];
  ASSERT_EQ(c.size(), 4u);
  // The group number is the 1-based source line, so index 2 gives 3.
  EXPECT_EQ(c[0]["inlineGroup"], 3);
  EXPECT_EQ(c[1]["inlineGroup"], 3);
  EXPECT_EQ(c[2]["text"], "a P:");  // "P:" with nothing after it does not start a new point
  EXPECT_FALSE(c[2].contains("inlineGroup"));
  EXPECT_EQ(c[3]["type"], "text");
}

TEST(ParseLyricsTree, SourceIndexesPointIntoTheCleanedLines) {
  // Blank lines and tags take up indexes as well: the first tag is at 1, the score spans 5 to 6,
  // and the card runs from 8 to 13. Skipping blanks while counting would shift every later
  // position.
  LyricsParseResult r = _parse_lyrics_tree(
      "t", text_lines({"", "[*", "a", "*]", "", "N: 1", "L: b", "", "[[", "c", "N: 2", "L1: d", "L2: e", "]]"}));
  ASSERT_TRUE(r.ok()) << r.error;
  const Json& c = r.tree["children"];
  EXPECT_EQ(c[0]["sourceStart"], 1);
  EXPECT_EQ(c[0]["children"][0]["sourceIndex"], 2);
  EXPECT_EQ(c[1]["sourceStart"], 5);
  EXPECT_EQ(c[1]["sourceEnd"], 6);
  EXPECT_EQ(c[2]["sourceStart"], 8);
  EXPECT_EQ(c[2]["sourceEnd"], 13);
  EXPECT_EQ(c[2]["children"][1]["lyricsRows"][1]["sourceIndex"], 12);
  // Reads the lines back through the stored indexes. This works for plain text nodes, whose text
  // is the whole cleaned line; a directive node drops its prefix.
  for (const Json& node : {c[0]["children"][0], c[2]["children"][0]})
    EXPECT_EQ(r.lines[node["sourceIndex"].get<std::size_t>()], node["text"]);
}

TEST(LyricsTagLine, ReadsOneTagAlone) {
  // The input is a raw JSON value, and blanks around the tag are ignored. The key leaves out the
  // direction, so "[*" and "*]" share the key "*" and can be paired.
  auto chorus_close = _lyrics_tag_line(Json("  *] "));
  ASSERT_TRUE(chorus_close);
  EXPECT_FALSE(chorus_close->opening);
  EXPECT_EQ(chorus_close->tokens, (std::vector<LyricsTagToken>{{"*]", "*"}}));

  auto open_card = _lyrics_tag_line(Json("[["));
  ASSERT_TRUE(open_card);
  EXPECT_TRUE(open_card->opening);
  EXPECT_EQ(open_card->tokens, (std::vector<LyricsTagToken>{{"[[", "[["}}));

  auto close_card = _lyrics_tag_line(Json("]]"));
  ASSERT_TRUE(close_card);
  EXPECT_FALSE(close_card->opening);
  // Both card tags use the opening form "[[" as their key.
  EXPECT_EQ(close_card->tokens, (std::vector<LyricsTagToken>{{"]]", "[["}}));

  // The plus sign is part of the key, which keeps a duplicate "+3" apart from a repeat "3".
  EXPECT_EQ(_lyrics_tag_line(Json("[+3"))->tokens.front().key, "+3");
  EXPECT_EQ(_lyrics_tag_line(Json("+3]"))->tokens.front().key, "+3");
  EXPECT_EQ(_lyrics_tag_line(Json("[9"))->tokens.front().key, "9");
  // Values that are not strings, unsupported counts and tags sharing a line with other text all
  // give no result.
  for (const Json& none : {Json("[1"), Json(), Json(false), Json(0), Json(""), Json("[*]"), Json("[+1"), Json("a [2")})
    EXPECT_FALSE(_lyrics_tag_line(none)) << none.dump();
}

}  // namespace
}  // namespace corvale::lyrics

/*
 * Builds the specification of a plain-text syntax for numbered musical notation as one JSON value.
 * It joins regular expressions and symbol tables for programs with Chinese rule texts for whoever
 * transcribes a score. The same syntax is thus stated twice, as patterns and as prose, and both
 * must change together. The two set helpers at the end read their entries from the shared
 * JIANPU_GRAMMAR instead of building a grammar of their own.
 */
#include "lyrics/jianpu_grammar.h"

#include "common/text.h"

namespace corvale::lyrics {

namespace {

Json _grammar() {
  Json g = Json::object();
  g["bars"] = Json::array({"|", "||"});
  // Copy rule 4 states the same limit of 80 cells per row in words.
  g["maxCells"] = 80;
  // Beats run from 1 to 32 and the lower number is 1, 2, 4, 8 or 16. "@music 1=#F 6/8" matches and
  // captures "1=#F 6/8"; "0/4" and "33/4" do not fit.
  g["metaPattern"] = R"re(^@music ((?:1=[#b]?[A-G]) (?:[1-9]|[12]\d|3[0-2])/(?:1|2|4|8|16))$)re";
  // Looser than the pattern above, so a faulty line can be told from ordinary text: "@music 1=H
  // 4/4" matches here but not there, and "@musical" matches neither.
  g["metaLikePattern"] = R"re(^@music(?:\s|$))re";
  g["notesPattern"] = R"re(^N: (\S+)$)re";
  g["lyricsPattern"] = R"re(^L([1-9])?: (\S.*)$)re";
  g["dynamicsPattern"] = R"re(^D: (pp|p|mp|mf|f|ff)$)re";
  // The five groups are accidental, digit, octave marks, dots with slashes, and playing mark.
  // "#5''./^" splits into "#", "5", "''", "./" and "^". Braces do not fit, so grace notes have to
  // be taken off a token first.
  g["baseNotePattern"] = R"re(^((?:bb|[#bnx])?)([0-7])([',]{0,2})(\.{0,2}/{0,2})((?:tr|[\^_>v;udw])?)$)re";
  g["gracePrefixPattern"] = R"re(^\{([1-7]{1,4})\})re";
  g["graceSuffixPattern"] = R"re(\{([1-7]{1,4})\}$)re";
  // The first group is lazy so that the second takes the whole closing run: "啊！？" gives "啊" and
  // "！？". A greedy one would leave just the last mark to the second.
  g["lyricPunctuationPattern"] = R"re(^(.*?)([，。！？；：、,.!?;:…—～·）)\]】》〉」』〕〗〙〛}”’"']+)$)re";
  g["lyricOpeningPunctuation"] = "（([【《〈「『〔〖〘〚{“‘";
  // Holds the same characters as the class in lyricPunctuationPattern; a mark added to one belongs
  // in the other.
  g["lyricClosingPunctuation"] = R"re(，。！？；：、,.!?;:…—～·）)]】》〉」』〕〗〙〛}”’"')re";
  // Repeats the base note and both grace patterns without capturing groups, so a change to any of
  // those has to be made here too.
  const std::string note =
      R"re((?:\{[1-7]{1,4}\})?(?:bb|[#bnx])?[0-7][',]{0,2}\.{0,2}/{0,2}(?:tr|[\^_>v;udw])?(?:\{[1-7]{1,4}\})?)re";
  g["noteTokenPattern"] = "(?:" + note + "|-)";
  // The inner group makes both anchors apply to both choices; without it, any text ending in "-"
  // would match.
  g["notePattern"] = "^(?:" + note + "|-)$";
  // Copied from the lyric tag patterns so that the editor and the parser never differ.
  g["editorTagTokenPattern"] = LYRIC_TAG_TOKEN_PATTERN;
  g["editorTagPattern"] = LYRIC_TAG_LINE_RE.pattern();
  // Since every inner pair starts with a string, the JSON library makes this an object keyed by
  // accidental, not a list of pairs.
  g["accidentalSymbols"] = {{"#", "♯"}, {"b", "♭"}, {"n", "♮"}, {"x", "𝄪"}, {"bb", "𝄫"}};
  g["notationMarks"] = Json::object();
  // The codes are the nine that the last group of baseNotePattern accepts. Each maps to a pair of
  // class names and glyph.
  for (const auto& [code, classes, glyph] : std::initializer_list<std::tuple<const char*, const char*, const char*>>{
           {"^", "fermata", ""},
           {"_", "tenuto", ""},
           {">", "accent", ">"},
           {"v", "staccatissimo", ""},
           {"tr", "trill", "tr"},
           {"w", "mordent", "∿"},
           {";", "breath", "∨"},
           {"u", "slide slide-up", ""},
           {"d", "slide slide-down", ""}})
    g["notationMarks"][code] = Json::array({classes, glyph});
  return g;
}

Json _standard_rules() {
  // Neighbouring literals without a comma join into one rule, so a lost comma would silently merge
  // two. By the duration rule, with a plain digit as 1 beat, "5/" lasts 0.5, "5." 1.5 and "5./"
  // 0.75.
  return Json::array({
      "数字 1–7 表示音级，0 表示休止符；数字上方或下方的圆点改变八度，变音记号改变音高。",
      "无减时线的数字以四分音符为基本时值；每条减时线将时值二等分，第一附点增加原时值的一半、第二附点再增加四分之一，"
      "增时线每条延长一个四分音符时值。",
      "拍号给出每小节的拍数和以何种音符为一拍；减时线通常不跨越拍的界限；6/8、9/8、12/8 等复合拍子按含三个细分的附点拍分组。",
      "相邻八分音符共用第一条减时线；八分音符与两个十六分音符组合时共用第一条线，仅十六分音符之间连接第二条线。",
      "连音组是独立的减时线分组：组内相邻减时音符可以连接，组内与组外的减时线不得相连。",
      "小节线划分小节，终止线结束段落；音符与歌词中的小节线位置必须一致。",
      "音高相同的两个音之间的连线是延音线，合并两者的时值；音高不同时是圆滑线，表示连奏；两者都可以跨越小节线。",
      "连音组把给定时值平均划分，三连音通常以三代二，五连音以五代四；组内可以混合不同的书写时值，"
      "连音组以印刷的标记为准，不根据音符个数推断。",
      "倚音从属于其主音，不占歌词格位；力度、奏法和装饰记号只写在印刷谱面标明的位置。",
      "歌词与音符格位对齐；增时线不占歌词格位；标点属于前面的字或词，不占格位。",
      "印刷谱面不能确认的音高、时值、连线或连音组一律不猜测。",
  });
}

Json _copy_rules() {
  // The closing example shows the cell rule: five notes in the first bar carry five characters,
  // "！" takes no cell, and in the second bar "-" gets no character.
  return Json::array({
      "请把随本规则一同发送的简谱图片（JPG 或 PNG）转写成下面这一种文本语法；识别简体中文、繁体中文或英文歌词，"
      "严格按印刷原样保留（不翻译、不转换简繁、不更正，大小写与标点相同）；只输出纯文本，不加格式、标题、作者或页码。",
      "1. 第一行写简谱信息 @music 调号 拍号：调号为 1=A 至 1=G，字母前可加 # 或 b；拍号的分母只能是 1、2、4、8、16；"
      "只有调号或拍号改变时才再写一次。",
      "2. 每行旋律写成 N:，下面紧跟它的 L:；同一旋律的多段歌词只写一个 N:，下面依次写 L1:、L2: … L9:；"
      "前缀使用大写字母和半角冒号，冒号后保留一个空格。",
      "3. 音符之间不加空格；中文歌词逐字书写，英文歌词只在单词之间加空格；每个音符对应一个歌词格位，增时线不占格位；"
      "标点写在所属的字或词后面；休止符或没有歌词的格位写 _，一小节的歌词不足时也用 _ 补足（写在小节线之前）；"
      "每个以 @ 开头的行下方空一行；上一行是带编号的 L1:–L9: 时，新的 N: 或 D: 前空一行（L: 之后不需要）；"
      "D: 紧贴在它的 N: 上方。",
      "4. 小节线只用 |，终止线只用 ||，前后均不加空格；L: 必须在相同格位复制同一种线。每行最多 80 格。",
      "5. 音符写 1–7，休止符写 0，增时线 - 单独占一格；高八度写 1'、1''，低八度写 1,、1,,。",
      "6. 变音记号写在数字前：#4、b4、n4、x4、bb4。",
      "7. 时值记号写在音符后，附点在减时线之前：5.、5/、5//、5./，每种最多两个。",
      "8. 倚音写成 {3}5 或 5{3}，只用数字 1–7，最多四个。",
      "9. 连线写成 (35)：音高相同是延音线，音高不同是圆滑线；首尾必须是 1–7 音符；同一 N: 行内可以跨小节写成 (3|5)，"
      "但不能跨行。",
      "10. 三连音和五连音只在图片标明处书写，写成 T(12/3/) 或 T(12345)：恰好 3 个或 5 个音符，可以混合时值，"
      "不能包含增时线，不能嵌套、重叠或跨越小节线。",
      "11. 每个音符最多一个演奏记号，代码为：^ 延长记号、_ 保持音、> 重音、v 跳音、tr 颤音、w 波音、; 换气、"
      "u 上滑音、d 下滑音。",
      "12. 单个音符的顺序必须是：倚音前缀 → 变音 → 数字 → 高低音 → 附点 → 减时线 → 演奏记号 → 后倚音。例如 #5''./^。",
      "13. 力度只写成 D:，取值为 pp、p、mp、mf、f、ff，写在它的 N: 上方。",
      "14. 只使用四种结构标签：[[ 与 ]]、[* 与 *]、[2 与 2] … [9 与 9]、[+2 与 +2] … [+9 与 +9]，每个标签独占一行；"
      "开始标签下方和结束标签上方都不能空行；图片中没有的标签不要添加。",
      "15. 每对 N:/L: 默认写两小节；只有下一行只剩一小节且只有一两个歌词字时才写三小节；只在小节线后换行，"
      "同一页各行的宽度尽量均衡。",
      "16. 不确定时先提问，N: 行中绝不写 ?。",
      "标准示例：",
      "@music 1=C 4/4",
      "",
      "N: 33/2/1.5,|6,15,-||",
      "L: 主耶稣啊！我|赞美你；||",
  });
}

}  // namespace

Json build_jianpu_spec() {
  Json spec = Json::object();
  spec["version"] = "1.2";
  spec["basis"] = Json::array({"GB/T 46845-2025《音乐曲谱出版 简谱 通用规范》", "MusicXML 4.0 tuplet/time-modification 语义"});
  spec["standardRules"] = _standard_rules();
  spec["grammar"] = _grammar();
  spec["copyRules"] = _copy_rules();
  return spec;
}

// The transparent comparison lets callers look up a string_view or literal without building a
// string.
std::set<std::string, std::less<>> jianpu_bar_tokens() {
  std::set<std::string, std::less<>> out;
  for (const Json& bar : JIANPU_GRAMMAR.at("bars")) out.insert(bar.get<std::string>());
  return out;
}

std::set<char32_t> jianpu_code_point_set(const std::string& member) {
  // Splitting into code points keeps each full-width mark whole, where single chars would hold
  // only UTF-8 fragments. The name must be that of a string entry: an absent key or another type
  // throws.
  std::u32string text = utf8_to_u32(JIANPU_GRAMMAR.at(member).get<std::string>());
  return {text.begin(), text.end()};
}

}  // namespace corvale::lyrics

/*
 * Turns a note line and a lyric line into a score whose lyric list has one entry for each note
 * token. The note text is cut into raw tokens, then a second pass strips the brackets and records
 * slurs and tuplets as token indexes. The lyric text is cut into cells, which are laid under the
 * notes measure by measure, with the bars as meeting points. A refusal travels as a message in the
 * result's error field, so callers read that field before the lists.
 */
#include "lyrics/jianpu_lines.h"

#include <unicode/uchar.h>

#include <optional>

#include "common/text.h"
#include "lyrics/jianpu_grammar.h"

namespace corvale::lyrics {

namespace {

bool _starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool _ends(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool _has_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (is_space(utf8_next(text, i))) return true;
  return false;
}

// Letters of every category and characters with a numeric value (①, Ⅻ, 〇, ٣ ...).
bool _letter_or_number(char32_t cp) {
  auto c = static_cast<UChar32>(cp);
  return u_isalpha(c) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

bool _word_joiner(char32_t cp) { return cp == U'\'' || cp == U'’' || cp == U'-'; }

}  // namespace

// Opening brackets wait in prefix for the token that follows, while a closing bracket joins the
// token before it: "(35)" gives "(3" and "5)". Nothing is refused here; misplaced brackets stay in
// the tokens for _parse_jianpu_note_tokens to report.
std::vector<std::string> _jianpu_note_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string prefix;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    if (_starts(rest, "T(")) {
      prefix += "T(";
      i += 2;
    } else if (rest[0] == '(') {
      prefix += '(';
      i += 1;
    } else if (rest[0] == ')') {
      if (tokens.empty()) tokens.emplace_back(")");
      else tokens.back() += ')';
      i += 1;
    } else {
      std::size_t length = 0;
      if (_starts(rest, "||")) length = 2;
      else if (rest[0] == '|') length = 1;
      else if (auto m = JIANPU_NOTE_TOKEN_RE.match(rest)) length = m->end;
      // A character that no rule matches still becomes a token of one code point, so the loop
      // moves on and a later check can name it.
      if (length == 0) {
        std::size_t next = i;
        utf8_next(text, next);
        length = next - i;
      }
      tokens.push_back(prefix + std::string(rest.substr(0, length)));
      prefix.clear();
      i += length;
    }
  }
  if (!prefix.empty()) tokens.push_back(prefix);
  return tokens;
}

std::string jianpu_without_grace(std::string_view token) {
  std::string rest(token);
  if (rest.find('{') == std::string::npos) return rest;  // both grace patterns need a brace
  if (auto m = JIANPU_GRACE_PREFIX_RE.match(rest)) rest.erase(0, m->end);
  if (auto m = JIANPU_GRACE_SUFFIX_RE.search(rest)) rest.erase(m->start, m->end - m->start);
  return rest;
}

bool _jianpu_slur_endpoint(std::string_view token) {
  auto m = JIANPU_BASE_NOTE_RE.full_match_groups(jianpu_without_grace(token));
  if (!m) return false;
  std::string digit = m->group(2);
  return digit.size() == 1 && digit[0] >= '1' && digit[0] <= '7';
}

// Recorded indexes count the tokens already pushed, bars and dashes included. For "T(123)" the
// first token sets tuplet_start to 0, the third closes it with end 2, and the entry is [0, 2, 3].
// The slur "(3|5)" becomes [0, 2].
JianpuNoteTokens _parse_jianpu_note_tokens(std::string_view text) {
  JianpuNoteTokens out;
  std::optional<std::size_t> slur_start, tuplet_start;
  auto fail = [&](std::string message) {
    JianpuNoteTokens failed;
    failed.error = std::move(message);
    return failed;
  };
  for (std::string token : _jianpu_note_tokens(text)) {
    // The start is set before the closing bracket is looked for, so "T(1)" opens and closes on one
    // token and is then refused for its count of 1.
    if (_starts(token, "T(")) {
      if (tuplet_start) return fail("连音组不能嵌套");
      if (slur_start) return fail("连音组不能与连音线重叠");
      tuplet_start = out.tokens.size();
      token.erase(0, 2);
    }
    std::optional<std::size_t> closed_tuplet_start;  // set when this token closes the open tuplet
    if (tuplet_start && _ends(token, ")")) {
      closed_tuplet_start = tuplet_start;
      token.pop_back();
    }
    if (token.find("T(") != std::string::npos) return fail("连音组请写成 T(123) 或 T(12345)");
    // Inside an open tuplet a ")" has already closed the tuplet, so it never closes a slur.
    bool opens_slur = _starts(token, "(");
    if (opens_slur) token.erase(0, 1);
    bool closes_slur = _ends(token, ")");
    if (closes_slur) token.pop_back();
    // At most one slur bracket has been removed at each end, so a second one, as in "((3", or a
    // bracket without a note shows up here.
    if (token.empty() || token.find_first_of("()") != std::string::npos)
      return fail("连音线括号必须紧贴首尾音符，例如 (35)");
    if ((opens_slur || closes_slur) && !_jianpu_slur_endpoint(token)) return fail("连音线首尾必须是 1–7 音符");
    if (opens_slur) {
      if (slur_start) return fail("连音线不能嵌套");
      if (tuplet_start) return fail("连音组不能与连音线重叠");
      slur_start = out.tokens.size();
    }
    out.tokens.push_back(token);
    std::size_t end = out.tokens.size() - 1;
    if (closes_slur) {
      if (!slur_start) return fail("连音线缺少开始括号 (");
      std::size_t notes = 0;
      for (std::size_t k = *slur_start; k <= end; ++k)
        if (!is_jianpu_bar(out.tokens[k])) ++notes;
      if (notes < 2) return fail("连音线至少需要包含两个音符");
      out.slurs.push_back(Json::array({*slur_start, end}));
      slur_start.reset();
    }
    if (closed_tuplet_start) {
      const std::size_t first = closed_tuplet_start.value();
      // Bars and dashes hold indexes too, so "T(1|2)" reaches a count of 3; the loop below is what
      // refuses it.
      std::size_t count = end - first + 1;
      if (count != 3 && count != 5) return fail("连音组必须包含 3 或 5 个音符");
      bool bar = false, dash = false;
      for (std::size_t k = first; k <= end; ++k) {
        bar = bar || is_jianpu_bar(out.tokens[k]);
        dash = dash || out.tokens[k] == "-";
      }
      if (bar) return fail("连音组不能跨越小节线");
      if (dash) return fail("连音组不能包含增时线");
      out.tuplets.push_back(Json::array({first, end, count}));
      tuplet_start.reset();
    }
  }
  if (slur_start) return fail("连音线缺少结束括号 )");
  if (tuplet_start) return fail("连音组缺少结束括号 )");
  return out;
}

bool _is_jianpu_cjk(char32_t cp) {
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x323AF);
}

// Works on decoded code points so that neighbours can be read by index. Spaces end a word but make
// no cell, and punctuation waiting in prefix survives them. Bars and "_" do not take the prefix
// either: it moves on to the next text cell.
std::vector<std::string> _jianpu_lyric_tokens(std::string_view text) {
  std::u32string chars = utf8_to_u32(text);
  std::vector<std::string> cells;
  std::string prefix;
  // A bar cannot carry punctuation, since text glued to it would no longer compare equal to a bar.
  auto last_is_cell = [&] { return !cells.empty() && !is_jianpu_bar(cells.back()); };
  std::size_t i = 0;
  const std::size_t n = chars.size();
  while (i < n) {
    char32_t c = chars[i];
    if (is_space(c)) {
      ++i;
    } else if (c == U'|' && i + 1 < n && chars[i + 1] == U'|') {
      cells.emplace_back("||");
      i += 2;
    } else if (c == U'|' || c == U'_') {
      cells.emplace_back(1, static_cast<char>(c));
      ++i;
    } else if (JIANPU_LYRIC_OPENING_PUNCTUATION.contains(c)) {
      utf8_append(prefix, c);
      ++i;
    } else if (JIANPU_LYRIC_CLOSING_PUNCTUATION.contains(c)) {
      if (last_is_cell()) utf8_append(cells.back(), c);
      else utf8_append(prefix, c);
      ++i;
    } else if (_is_jianpu_cjk(c) || !_letter_or_number(c)) {
      utf8_append(prefix, c);
      cells.push_back(std::move(prefix));
      prefix.clear();
      ++i;
    } else {
      // A word runs over letters and numbers that are not ideographs. A joiner is taken when a
      // letter or number follows, so "don't" is one cell, while an apostrophe before a space ends
      // the word.
      std::size_t end = i + 1;
      while (end < n) {
        char32_t next = chars[end];
        if (_letter_or_number(next) && !_is_jianpu_cjk(next)) {
          ++end;
        } else if (_word_joiner(next) && end + 1 < n && _letter_or_number(chars[end - 1]) &&
                   _letter_or_number(chars[end + 1])) {
          ++end;
        } else {
          break;
        }
      }
      prefix += u32_to_utf8(std::u32string_view(chars).substr(i, end - i));
      cells.push_back(std::move(prefix));
      prefix.clear();
      i = end;
    }
  }
  // Punctuation still waiting at the end joins the last text cell, or forms its own cell when
  // there is none to join.
  if (!prefix.empty()) {
    if (last_is_cell()) cells.back() += prefix;
    else cells.push_back(prefix);
  }
  return cells;
}

JianpuNoteLine check_jianpu_note_line(std::string_view note_text) {
  JianpuNoteLine line;
  auto fail = [&](std::string message) {
    line.parsed = JianpuNoteTokens();
    line.parsed.error = std::move(message);
    return line;
  };
  if (_has_space(note_text)) return fail("N: 音符之间不能有空格");
  line.parsed = _parse_jianpu_note_tokens(note_text);
  if (!line.parsed.error.empty()) return line;
  // This refers into line, which fail resets. The messages below are built from tokens before fail
  // runs, and that order must stay.
  const std::vector<std::string>& tokens = line.parsed.tokens;
  if (tokens.empty()) return fail("简谱行没有音符");
  if (tokens.size() > static_cast<std::size_t>(MAX_JIANPU_CELLS))
    return fail("一行简谱不能超过 " + std::to_string(MAX_JIANPU_CELLS) + " 个格位");
  for (std::size_t k = 0; k < tokens.size(); ++k)
    if (!is_jianpu_bar(tokens[k]) && !JIANPU_NOTE_RE.full_match(tokens[k]))
      return fail("第 " + std::to_string(k + 1) + " 格不支持简谱记号：" + tokens[k]);
  return line;
}

JianpuPairResult _validate_jianpu_pair(std::string_view note_text, std::string_view lyric_text) {
  return validate_jianpu_lyrics(check_jianpu_note_line(note_text), lyric_text);
}

// For the notes "12-|3" and the lyrics "你好|啊", the first measure has two cells on both sides
// because the dash is not counted. It lays 你, 好, an empty string for the dash and the bar; the
// second measure lays 啊. The result has five entries, like the note tokens. Once the counts agree,
// cells[lyric++] cannot run past its measure.
JianpuPairResult validate_jianpu_lyrics(const JianpuNoteLine& notes, std::string_view lyric_text) {
  auto fail = [](std::string message) { return JianpuPairResult{Json(), std::move(message)}; };
  if (!notes.parsed.error.empty()) return fail(notes.parsed.error);
  const std::vector<std::string>& tokens = notes.parsed.tokens;
  std::vector<std::string> cells = _jianpu_lyric_tokens(lyric_text);

  Json laid = Json::array();
  std::size_t note_at = 0, lyric_at = 0;
  auto next_bar = [](const std::vector<std::string>& list, std::size_t from) {
    while (from < list.size() && !is_jianpu_bar(list[from])) ++from;
    return from;
  };
  while (note_at < tokens.size()) {
    std::size_t note_end = next_bar(tokens, note_at);
    std::size_t lyric_end = next_bar(cells, lyric_at);
    std::string note_bar = note_end < tokens.size() ? tokens[note_end] : "";
    std::string lyric_bar = lyric_end < cells.size() ? cells[lyric_end] : "";
    std::size_t note_cells = 0;
    for (std::size_t k = note_at; k < note_end; ++k)
      if (tokens[k] != "-") ++note_cells;
    std::size_t lyric_cells = lyric_end - lyric_at;
    if (note_cells != lyric_cells)
      return fail("谱词格位不一致（谱 " + std::to_string(note_cells) + "，词 " + std::to_string(lyric_cells) + "）");
    // The bar texts are compared, so "|" does not match "||", and a line that ends early puts an
    // empty string against a bar.
    if (note_bar != lyric_bar) return fail("第 " + std::to_string(note_end + 1) + " 格的小节线未对齐");
    std::size_t lyric = lyric_at;
    for (std::size_t k = note_at; k < note_end; ++k) laid.push_back(tokens[k] == "-" ? std::string() : cells[lyric++]);
    if (note_bar.empty()) {
      lyric_at = lyric;
      break;
    }
    laid.push_back(note_bar);
    note_at = note_end + 1;
    lyric_at = lyric_end + 1;
  }
  // Cells are left over here when the notes end with a bar: "12|" against "你好|啊" leaves one.
  if (lyric_at < cells.size())
    return fail("谱词格位不一致（谱 0，词 " + std::to_string(cells.size() - lyric_at) + "）");

  // Slur and tuplet indexes fit both lists, as laid has grown by one entry for each token.
  Json score = Json::object();
  score["type"] = "score";
  score["notes"] = tokens;
  score["lyrics"] = std::move(laid);
  score["slurs"] = notes.parsed.slurs;
  score["tuplets"] = notes.parsed.tuplets;
  return {std::move(score), ""};
}

}  // namespace corvale::lyrics

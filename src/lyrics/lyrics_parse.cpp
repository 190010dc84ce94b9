/*
 * Parses the lines of one lyrics text into a tree of text, sermon, score and block nodes, together
 * with the list of cleaned lines the nodes point into by index. _TreeParse reads line by line: a
 * stack holds the open blocks, and new nodes go to the innermost one. A score spans several lines,
 * so it waits in pending_score_ until a line other than L:, or the end, completes it; @music and
 * D: lines wait likewise for their N: line. The first broken rule stops the parse, and the result
 * then holds just the message.
 */
#include "lyrics/lyrics_parse.h"

#include <optional>
#include <set>
#include <vector>

#include "common/text.h"
#include "core/limits.h"
#include "lyrics/jianpu_grammar.h"
#include "lyrics/jianpu_lines.h"
#include "lyrics/lyrics_format.h"
#include "lyrics/page_items.h"

namespace corvale::lyrics {

namespace {

const Regex PREFIX_REST_RE{R"re(^(?:N:|L[1-9]?:|D:)(.*)$)re"};
// Exactly one space and then text: "N: 1" passes, "N:1", "N:  1" and a bare "N:" do not.
const Regex SPACE_THEN_TEXT_RE{R"re(^ \S)re"};

bool _begins(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool _numbered_lyric_prefix(std::string_view line) {
  return line.size() >= 3 && line[0] == 'L' && line[1] >= '1' && line[1] <= '9' && line[2] == ':';
}

std::string _line_limit_message() {
  return "诗歌和标签合计不能超过 " + std::to_string(MAX_LYRIC_LINES_PER_SONG) + " 行";
}

// The line is counted from 1, as shown to the user; the sourceIndex values in the tree count from
// 0.
struct Refusal {
  std::size_t line;
  std::string message;
};

struct OpenBlock {
  std::string key;
  Json* node;  // stays valid: only the innermost block ever receives children
  std::size_t line;
  std::int64_t card_points = 0;  // points numbered inside this card so far
};

// The label is null for a plain "L:" row and the digit for a numbered one.
struct PendingRow {
  Json label;
  Json lyrics;
  std::size_t line;
  std::size_t source_index;
};

// An N: line with what has gathered around it so far. The notes, slurs and tuplets are filled in
// by the first lyric row, since they come out of checking notes and lyrics as a pair.
struct PendingScore {
  std::string text;
  std::size_t line = 0;
  std::vector<PendingRow> rows;
  std::string dynamics;
  std::size_t source_index = 0;
  std::int64_t dynamics_source_index = -1;
  bool has_notes = false;
  Json notes, slurs, tuplets;
  std::optional<JianpuNoteLine> note_line;  // the note line's own checks, run once per block
};

struct PendingLine {
  std::string text;
  std::size_t line;
  std::size_t source_index;
};

class _TreeParse {
 public:
  // Cleans all lines up front, because the rules in read_line look at the line before and after
  // the current one.
  _TreeParse(std::string_view name, const Json& raw_lines) : name_(name) {
    if (raw_lines.is_array()) {
      cleaned_.reserve(raw_lines.size());
      for (const Json& value : raw_lines) cleaned_.push_back(clean_lyric_line(lyric_line_text(value)));
    }
    for (const std::string& line : cleaned_) {
      if (line.empty()) continue;
      // The first line with content decides whether the text is a sermon. This is known from the
      // start, whereas sermon_mode_ is set when the @sermon line itself is read.
      sermon_source_ = line == "@sermon";
      break;
    }
    root_["type"] = "root";
    root_["children"] = Json::array();
    // The root entry stays at the bottom of the stack and is not popped. It points at root_ inside
    // this object, so the object must not be copied or moved while parsing.
    stack_.push_back({"root", &root_, 0});
  }

  LyricsParseResult run() {
    for (std::size_t i = 0; i < cleaned_.size(); ++i)
      if (auto refusal = read_line(i)) return fail(*refusal);
    // A score on the last lines has no following line to complete it. This must precede the checks
    // below, since it also clears the @music line the score has used.
    if (pending_score_)
      if (auto refusal = finalize_pending_score()) return fail(*refusal);
    if (stack_.size() > 1) {
      // With several blocks left open, the innermost one is reported, at the line where it was
      // opened.
      const OpenBlock& open = stack_.back();
      if (open.key == "[[") return fail({open.line, "开始标签 [[ 缺少结束标签 ]]"});
      return fail({open.line, "开始标签 [" + open.key + " 缺少结束标签 " + open.key + "]"});
    }
    if (pending_music_meta_) return fail({pending_music_meta_->line, "简谱信息后必须紧跟一行 N:"});
    if (pending_dynamics_) return fail({pending_dynamics_->line, "强弱记号后必须紧跟一行 N:"});
    return {std::move(root_), std::move(lines_), ""};
  }

 private:
  LyricsParseResult fail(const Refusal& refusal) const {
    return {Json(), Json(), lyrics_refusal(name_, refusal.line, refusal.message)};
  }

  Json& innermost() { return *stack_.back().node; }
  // Looking at the top of the stack is enough: no other block can open inside a card, so an open
  // card is the innermost block.
  bool inside_card() const { return member(*stack_.back().node, "type") == "card"; }
  std::size_t innermost_children() { return innermost()["children"].size(); }

  // The reference stays valid until another child joins the same list. For a block node that can't
  // happen while it is open, since new nodes go inside it.
  Json& append_node(Json node) {
    Json& children = innermost()["children"];
    children.push_back(std::move(node));
    return children.back();
  }

  // Searches all levels above the root, so a chorus inside a repeat inside a chorus is found too.
  bool type_is_open(std::string_view type) const {
    for (std::size_t k = 1; k < stack_.size(); ++k)
      if (member(*stack_[k].node, "type") == type) return true;
    return false;
  }

  // Rules that depend on the raw line and its neighbours come first, then the line is offered to
  // each kind in turn: lyric row, sermon item, dynamics, @music, notes, tag and, last, plain text.
  // The order matters, since a later kind may rely on an earlier one having declined the line.
  std::optional<Refusal> read_line(std::size_t i) {
    const std::string& line = cleaned_[i];
    const std::size_t number = i + 1;
    const bool last = i + 1 == cleaned_.size();
    // Past either end the neighbour reads as empty; last and number tell a missing line from a
    // blank one.
    const std::string& next = last ? EMPTY : cleaned_[i + 1];
    const std::string& previous = i == 0 ? EMPTY : cleaned_[i - 1];

    if (JIANPU_PREFIX_LIKE_RE.match(line) && !JIANPU_PREFIX_RE.match(line))
      return Refusal{number, "简谱前缀只支持大写字母和半角冒号"};
    if (auto m = PREFIX_REST_RE.match(line); m && !SPACE_THEN_TEXT_RE.match(m->group(1)))
      return Refusal{number, "简谱前缀的冒号后必须保留一个空格"};
    if (_begins(line, "N: ")) {
      std::string_view rest = std::string_view(line).substr(3);
      // Steps by code point, so that is_space sees whole characters rather than the bytes of one.
      for (std::size_t k = 0; k < rest.size();)
        if (is_space(utf8_next(rest, k))) return Refusal{number, "N: 音符之间不能有空格"};
    }
    // The refusal names the following line, where the blank one is expected. An @ line at the very
    // end needs none.
    if (_begins(line, "@") && !last && !next.empty()) return Refusal{number + 1, "@ 开头行的下方必须空一行"};
    // Concerns numbered rows only: after "L2: …" a new N: needs a blank line, after a plain "L: …"
    // it may follow directly.
    if ((_begins(line, "N:") || _begins(line, "D:")) && number > 1 && _numbered_lyric_prefix(previous))
      return Refusal{number, "上一行是带编号的 L: 时，N: 或 D: 前必须空一行"};
    // In a sermon, D: is the date directive and needs no N: line after it.
    if (!sermon_source_ && _begins(line, "D:") && !_begins(next, "N: "))
      return Refusal{number, "强弱记号后必须紧跟一行 N:"};

    if (line.empty()) {
      // A blank line completes a score but leaves a waiting @music line waiting, because a blank
      // line must follow that one before its N: can come.
      if (auto refusal = finalize_pending_score()) return refusal;
      lines_.push_back("");
      if (lines_.size() > static_cast<std::size_t>(MAX_LYRIC_LINES_PER_SONG)) return Refusal{number, _line_limit_message()};
      return std::nullopt;
    }
    // Counts characters, not bytes; a Chinese character takes three bytes in UTF-8.
    if (code_point_count(line) > static_cast<std::size_t>(MAX_LYRIC_LINE_LENGTH)) return Refusal{number, "诗歌行过长"};
    if (LYRIC_FULLWIDTH_TAG_RE.contains(line)) return Refusal{number, "标签只支持半角字符"};
    std::optional<LyricsTagLine> tag = lyrics_tag_of_text(line);
    if (!tag && LYRIC_TAG_TOKEN_RE.contains(line)) return Refusal{number, "每个结构标签必须独占一行"};
    if (tag && tag->opening && !last && next.empty()) return Refusal{number + 1, "开始标签下方不能有空行"};
    if (tag && !tag->opening && number > 1 && previous.empty()) return Refusal{number - 1, "结束标签上方不能有空行"};
    if (JIANPU_META_ANY_CASE_RE.match(line) && !JIANPU_META_RE.full_match(line))
      return Refusal{number, "简谱信息格式必须为 @music 调号 拍号"};

    lines_.push_back(line);
    const std::size_t source_index = lines_.size() - 1;
    if (lines_.size() > static_cast<std::size_t>(MAX_LYRIC_LINES_PER_SONG)) return Refusal{number, _line_limit_message()};

    if (line == "@sermon") {
      // A score still waiting is not yet a child of the root, so it has to be asked about
      // separately. Blank lines before @sermon are allowed.
      if (sermon_mode_ || !root_["children"].empty() || pending_score_)
        return Refusal{number, "@sermon 必须作为讲章的第一条内容且只能出现一次"};
      sermon_mode_ = true;
      root_["sermon"] = true;
      return std::nullopt;
    }

    auto lyric = JIANPU_LYRICS_RE.full_match_groups(line);
    if (pending_score_) {
      if (lyric) return add_lyric_row(*lyric, number, source_index);
      // The line is no lyric row, so the score is complete. It is added first, and then the line
      // itself goes on through the rules below.
      if (auto refusal = finalize_pending_score()) return refusal;
    } else if (lyric) {
      return Refusal{number, "L: 行前缺少对应的 N: 行"};
    }

    // Comes before the dynamics rule, so in a sermon "D: p" becomes a date item. A line that isn't
    // made of directives falls through and can still be music, a tag or text.
    if (sermon_mode_ && read_sermon_items(line, number, source_index)) {
      if (inside_card() && innermost_children() > static_cast<std::size_t>(LYRICS_FIXED_CARD_MAX_ROWS))
        return Refusal{number, "一张讲章卡片最多只能有 12 项内容"};
      return std::nullopt;
    }

    auto dynamics = JIANPU_DYNAMICS_RE.full_match_groups(line);
    if (!dynamics && _begins(line, "D:")) return Refusal{number, "强弱记号只支持 pp、p、mp、mf、f、ff"};
    if (dynamics) {
      if (pending_dynamics_) return Refusal{number, "上一行强弱记号后缺少 N: 行"};
      pending_dynamics_ = PendingLine{dynamics->group(1), number, source_index};
      return std::nullopt;
    }

    if (auto meta = JIANPU_META_RE.full_match_groups(line)) {
      if (pending_dynamics_) return Refusal{pending_dynamics_->line, "强弱记号后必须紧跟一行 N:"};
      if (pending_music_meta_) return Refusal{number, "上一行简谱信息后缺少 N: 行"};
      std::string text = trim(meta->group(1));
      if (code_point_count(text) > 120) return Refusal{number, "简谱调号信息不能超过 120 个字符"};
      pending_music_meta_ = PendingLine{text, number, source_index};
      return std::nullopt;
    }

    if (auto notes = JIANPU_NOTES_RE.full_match_groups(line)) {
      PendingScore score;
      score.text = notes->group(1);
      score.line = number;
      score.source_index = source_index;
      // The score takes over the waiting dynamics here, but the @music line stays pending until
      // finalize_pending_score attaches it.
      if (pending_dynamics_) {
        score.dynamics = pending_dynamics_->text;
        score.dynamics_source_index = static_cast<std::int64_t>(pending_dynamics_->source_index);
      }
      pending_score_ = std::move(score);
      pending_dynamics_.reset();
      return std::nullopt;
    }

    // Reaching this point means the line is no N: line, so a waiting D: or @music has missed its
    // partner. The refusal names the waiting line, not this one.
    if (pending_dynamics_) return Refusal{pending_dynamics_->line, "强弱记号后必须紧跟一行 N:"};
    if (pending_music_meta_) return Refusal{pending_music_meta_->line, "简谱信息后必须紧跟一行 N:"};

    if (tag) return tag_step(tag->tokens.front(), tag->opening, number, source_index);

    // Catches whatever resembles a tag but isn't one, such as "[verse]" or "<b>". The line can't
    // be empty here, so back() is valid.
    if (LYRIC_TAG_LIKE_RE.contains(line) || _begins(line, "[") || line.back() == ']')
      return Refusal{number, "不支持的标签或标签未独占一行"};

    bool card = inside_card();
    Json node = Json::object();
    node["type"] = "text";
    node["text"] = line;
    node["sourceIndex"] = source_index;
    append_node(std::move(node));
    // Counted after the node is added, so the 13th item is the one refused. The tree is dropped on
    // a refusal, so the extra node does no harm.
    if (card && innermost_children() > static_cast<std::size_t>(LYRICS_FIXED_CARD_MAX_ROWS))
      return Refusal{number, sermon_mode_ ? "一张讲章卡片最多只能有 12 项内容" : "一张固定卡片最多只能有 12 行诗歌"};
    return std::nullopt;
  }

  std::optional<Refusal> add_lyric_row(const RegexMatch& lyric, std::size_t number, std::size_t source_index) {
    PendingScore& score = *pending_score_;
    // The note line is checked at the first lyric row and the result is reused for the others,
    // which are all paired with the same notes.
    if (!score.note_line) score.note_line = check_jianpu_note_line(score.text);
    JianpuPairResult pair = validate_jianpu_lyrics(*score.note_line, lyric.group(2));
    if (!pair.error.empty()) return Refusal{number, pair.error};
    if (!score.has_notes) {
      score.has_notes = true;
      score.notes = pair.score["notes"];
      score.slurs = pair.score["slurs"].is_array() ? pair.score["slurs"] : Json::array();
      score.tuplets = pair.score["tuplets"].is_array() ? pair.score["tuplets"] : Json::array();
    }
    // "L2:" gives the number 2; "L:" leaves the group unmatched and gives null.
    Json label = lyric.matched(1) ? Json(lyric.group(1)[0] - '0') : Json();
    score.rows.push_back({std::move(label), std::move(pair.score["lyrics"]), number, source_index});
    return std::nullopt;
  }

  // True when the whole line is made of sermon directives (then its items are appended).
  bool read_sermon_items(const std::string& line, std::size_t number, std::size_t source_index) {
    // A line that begins with P: may hold several points: "P: 爱 P: 信" splits into two. Lines of
    // other directives stay whole.
    std::vector<std::string> segments =
        _begins(line, "P:") ? SERMON_POINT_SPLIT_RE.split(line) : std::vector<std::string>{line};
    std::vector<RegexMatch> matches;
    for (const std::string& segment : segments) {
      auto m = SERMON_DIRECTIVE_RE.full_match_groups(segment);
      // All segments are matched before a node is added, so returning false leaves the tree
      // unchanged for the rules that follow.
      if (!m) return false;
      matches.push_back(std::move(*m));
    }
    // The line number serves as group id: it is at least 1 and differs from line to line, and 0
    // means no group. The pager keeps the nodes of one group on one page.
    const std::size_t inline_group = matches.size() >= 2 ? number : 0;
    const bool card = inside_card();
    for (const RegexMatch& m : matches) {
      std::string letter = m.group(1);
      Json node = Json::object();
      node["type"] = std::string(sermon_item_type(letter));
      std::string text = trim(m.group(3));
      node["text"] = text;
      node["sourceIndex"] = source_index;
      if (auto align = SERMON_ALIGNMENTS.find(m.group(2)); m.matched(2) && align != SERMON_ALIGNMENTS.end())
        node["align"] = align->second;
      if (letter == "P") {
        if (inline_group != 0) node["inlineGroup"] = inline_group;
        // Points count from 1 within each card and in one running series outside cards. The
        // counter advances even when the text brings its own number: "A", "2. B", "C" get 1, none
        // and 3.
        std::int64_t point_number = card ? ++stack_.back().card_points : ++sermon_point_number_;
        if (!SERMON_POINT_PREFIX_RE.match(text)) node["pointNumber"] = point_number;
      }
      append_node(std::move(node));
    }
    return true;
  }

  std::optional<Refusal> tag_step(const LyricsTagToken& tag, bool opening, std::size_t number,
                                  std::size_t source_index) {
    const std::string& key = tag.key;
    const bool card = inside_card();
    if (opening && key == "[[") {
      if (card || type_is_open("card")) return Refusal{number, "固定卡片标签不能嵌套"};
      Json node = Json::object();
      node["type"] = "card";
      node["children"] = Json::array();
      node["sourceStart"] = source_index;
      Json& added = append_node(std::move(node));
      stack_.push_back({"[[", &added, number});
      return std::nullopt;
    }
    // Must come before the refusal below, as ]] is the one tag accepted inside a card.
    if (!opening && key == "[[") return close_fixed_card(number, source_index);
    if (card) return Refusal{number, "固定卡片内不能包含其它标签；请先用 ]] 结束卡片"};
    if (!opening) {
      if (stack_.size() == 1) return Refusal{number, "结束标签 " + key + "] 没有对应的开始标签 [" + key};
      const OpenBlock& open = stack_.back();
      // Blocks close in reverse order of opening: after "[2" and "[*", a "2]" is refused because
      // "*" is still open.
      if (key != open.key)
        return Refusal{number, "结束标签 " + key + "] 与第 " + std::to_string(open.line) + " 行的 [" + open.key + " 不匹配"};
      (*open.node)["sourceEnd"] = source_index;
      stack_.pop_back();
      return std::nullopt;
    }
    // "*" is a chorus, "+3" a duplicate with value 3, "3" a repeat with value 3. The value is the
    // last character of the key, which the tag pattern limits to 2 through 9.
    std::string type = key == "*" ? "chorus" : key[0] == '+' ? "duplicate" : "repeat";
    // Different types may nest, one type may not nest in itself at any depth, even with another
    // count: "[2" inside "[3" is refused.
    if (type_is_open(type)) {
      const char* block = type == "chorus" ? "副歌" : type == "duplicate" ? "复制" : "重复";
      return Refusal{number, std::string(block) + "标签不能嵌套同类标签"};
    }
    Json node = Json::object();
    node["type"] = type;
    node["children"] = Json::array();
    node["sourceStart"] = source_index;
    if (type != "chorus") node["value"] = key.back() - '0';
    Json& added = append_node(std::move(node));
    stack_.push_back({key, &added, number});
    return std::nullopt;
  }

  std::optional<Refusal> close_fixed_card(std::size_t number, std::size_t source_index) {
    if (!inside_card()) return Refusal{number, "结束标签 ]] 没有对应的开始标签 [["};
    Json& card = innermost();
    // A score right above ]] is already among the children, because read_line completes it before
    // handling the tag.
    if (card["children"].empty()) return Refusal{number, "固定卡片中没有诗歌内容"};
    std::set<std::size_t> verse_counts;
    for (const Json& child : card["children"]) {
      if (member(child, "type") != "score") continue;
      std::size_t rows = _lyrics_score_rows(child).size();
      // Single-row scores fit any number of verses, so they don't count. Scores with 2, 1 and 2
      // rows may share a card; 2 and 3 rows may not, as some verse would lack a row.
      if (rows > 1) verse_counts.insert(rows);
    }
    if (verse_counts.size() > 1) return Refusal{number, "同一固定卡片内的多段简谱必须使用相同的歌词段数"};
    card["sourceEnd"] = source_index;
    stack_.pop_back();
    return std::nullopt;
  }

  // Checks the collected rows, adds the score node and clears what was waiting. It runs before the
  // next line takes effect, so the score lands in the block where its N: line stood, even if that
  // next line closes the block.
  std::optional<Refusal> finalize_pending_score() {
    if (!pending_score_) return std::nullopt;
    PendingScore& score = *pending_score_;
    if (score.rows.empty()) return Refusal{score.line, "N: 行后必须紧跟至少一行 L:"};
    if (score.rows.size() == 1 && !score.rows[0].label.is_null()) return Refusal{score.rows[0].line, "单段歌词请使用 L:"};
    if (score.rows.size() > 1) {
      // Labels must run 1, 2, 3 without a gap. A null label from a plain "L:" fails as well, so
      // the two styles can't be mixed.
      for (std::size_t k = 0; k < score.rows.size(); ++k)
        if (score.rows[k].label != Json(k + 1)) return Refusal{score.rows[0].line, "多段歌词请连续使用 L1:、L2:、L3: …"};
    }
    Json node = Json::object();
    node["type"] = "score";
    node["notes"] = std::move(score.notes);
    node["notesSourceIndex"] = score.source_index;
    node["slurs"] = std::move(score.slurs);
    node["tuplets"] = std::move(score.tuplets);
    Json rows = Json::array();
    // The range grows over all lines the score uses. With @music at index 0, a blank at 1, N: at 2
    // and L: at 3, sourceStart is 0 and sourceEnd is 3.
    std::size_t first = score.source_index, final = score.source_index;
    auto cover = [&](std::size_t index) {
      first = std::min(first, index);
      final = std::max(final, index);
    };
    for (PendingRow& row : score.rows) {
      Json entry = Json::object();
      entry["label"] = std::move(row.label);
      entry["lyrics"] = std::move(row.lyrics);
      entry["sourceIndex"] = row.source_index;
      rows.push_back(std::move(entry));
      cover(row.source_index);
    }
    node["lyricsRows"] = std::move(rows);
    if (pending_music_meta_) {
      node["meta"] = pending_music_meta_->text;
      cover(pending_music_meta_->source_index);
    }
    if (!score.dynamics.empty()) {
      node["dynamics"] = score.dynamics;
      node["dynamicsSourceIndex"] = score.dynamics_source_index;
      cover(static_cast<std::size_t>(score.dynamics_source_index));
    }
    node["sourceStart"] = first;
    node["sourceEnd"] = final;
    const std::size_t note_line = score.line;
    append_node(std::move(node));
    if (inside_card() && innermost_children() > static_cast<std::size_t>(LYRICS_FIXED_CARD_MAX_ROWS))
      return Refusal{note_line, sermon_mode_ ? "一张讲章卡片最多只能有 12 项内容" : "一张固定卡片最多只能有 12 行诗歌或简谱"};
    // Ends the life of the object that score refers to, so it must follow the last use of score.
    pending_score_.reset();
    pending_music_meta_.reset();
    pending_dynamics_.reset();
    return std::nullopt;
  }

  // A lasting object, because read_line binds references to it for the neighbours beyond either
  // end.
  inline static const std::string EMPTY;

  std::string name_;
  std::vector<std::string> cleaned_;
  Json root_ = Json::object();
  Json lines_ = Json::array();
  std::vector<OpenBlock> stack_;
  std::optional<PendingScore> pending_score_;
  std::optional<PendingLine> pending_music_meta_;
  std::optional<PendingLine> pending_dynamics_;
  bool sermon_source_ = false;
  bool sermon_mode_ = false;
  std::int64_t sermon_point_number_ = 0;
};

}  // namespace

LyricsParseResult _parse_lyrics_tree(std::string_view name, const Json& raw_lines) {
  return _TreeParse(name, raw_lines).run();
}

}  // namespace corvale::lyrics

/*
 * Turns a node tree into a flat list of display pages. A _Pager walks sibling nodes in order:
 * single lines gather in a pending page, while multi-verse scores and blocks first flush that page
 * and then add their own. Chorus, repeat and duplicate blocks run a fresh _Pager over their
 * children and then mark or return its pages, so nesting is handled by recursion. Cards are laid
 * out directly, verse by verse.
 */
#include "lyrics/lyrics_pagination.h"

#include <algorithm>
#include <vector>

#include "common/safe_int.h"
#include "lyrics/lyrics_format.h"
#include "lyrics/page_items.h"

namespace corvale::lyrics {

namespace {

using NodeList = std::vector<const Json*>;

// A missing or non-text type reads as empty, which is neither a leaf nor a known block, so such a
// node yields no page.
std::string _node_type(const Json& node) {
  const Json& type = member(node, "type");
  return type.is_string() ? type.get<std::string>() : std::string();
}

bool _is_leaf(const std::string& type) { return type == "text" || type == "score" || is_sermon_item_type(type); }

// The pointers refer to the caller's tree, which must stay unchanged while they are in use.
NodeList _children(const Json& node) {
  NodeList out;
  const Json& children = member(node, "children");
  if (children.is_array())
    for (const Json& child : children) out.push_back(&child);
  return out;
}

void _append_all(Json& pages, Json more) {
  for (Json& page : more) pages.push_back(std::move(page));
}

// Good for one paginate call, which moves the pages out. Nested blocks get a pager of their own,
// so their lines never mix with the pending lines outside.
class _Pager {
 public:
  _Pager(std::int64_t default_lines, bool inherited_chorus)
      : default_lines_(default_lines), inherited_chorus_(inherited_chorus) {}

  Json paginate(const NodeList& nodes) {
    std::size_t index = 0;
    while (index < nodes.size()) {
      const Json& node = *nodes[index];
      std::string type = _node_type(node);
      if (_is_leaf(type)) {
        std::size_t verses = type == "score" ? _lyrics_score_rows(node).size() : 1;
        // A score with one lyric row flows like a text line. One with no rows goes to verse_run
        // with 0 verses and adds no page.
        index = verses == 1 ? flowing(nodes, index) : verse_run(nodes, index, verses);
        continue;
      }
      flush();
      _append_all(pages_, block_pages(node, type));
      ++index;
    }
    flush();
    return std::move(pages_);
  }

 private:
  void flush() {
    if (pending_.empty()) return;
    pages_.push_back(_lyrics_page(std::move(pending_), inherited_chorus_, default_lines_));
    // The old value was moved from, so it must become an array again before the next push_back.
    pending_ = Json::array();
  }

  // An inline group is added whole and never split across pages.
  std::size_t flowing(const NodeList& nodes, std::size_t index) {
    std::int64_t group = safe_int(member(*nodes[index], "inlineGroup"), 0);
    std::size_t end = index + 1;
    if (group > 0)
      while (end < nodes.size() && safe_int(member(*nodes[end], "inlineGroup"), 0) == group) ++end;
    for (std::size_t k = index; k < end; ++k) {
      Json item = _lyrics_item_from_node(*nodes[k], 0);
      if (!item.is_null()) pending_.push_back(std::move(item));
    }
    // Tested after the whole group is in, so a page can exceed default_lines_: with 4 allowed and
    // 3 pending, a group of 3 gives a page of 6.
    if (static_cast<std::int64_t>(pending_.size()) >= default_lines_) flush();
    return end;
  }

  // Joins neighbouring scores with the same number of verses and shows all of them for verse 1,
  // then for verse 2. Three scores of 2 verses with 2 lines a page give pages of 2, 1, 2 and 1
  // items.
  std::size_t verse_run(const NodeList& nodes, std::size_t index, std::size_t verses) {
    flush();
    std::size_t end = index + 1;
    while (end < nodes.size() && _node_type(*nodes[end]) == "score" && _lyrics_score_rows(*nodes[end]).size() == verses)
      ++end;
    // At least 1: a step of 0 would keep the slicing loop below from ever ending.
    const auto slice = static_cast<std::size_t>(std::max<std::int64_t>(default_lines_, 1));
    for (std::size_t verse = 0; verse < verses; ++verse) {
      Json items = Json::array();
      for (std::size_t k = index; k < end; ++k) {
        Json item = _lyrics_item_from_node(*nodes[k], static_cast<std::int64_t>(verse));
        if (!item.is_null()) items.push_back(std::move(item));
      }
      for (std::size_t from = 0; from < items.size(); from += slice) {
        Json part = Json::array();
        for (std::size_t k = from; k < std::min(items.size(), from + slice); ++k) {
          // The label stays on the first item of a page and is dropped from those below it.
          if (k > from) items[k].erase("verseLabel");
          part.push_back(std::move(items[k]));
        }
        pages_.push_back(_lyrics_page(std::move(part), inherited_chorus_, default_lines_));
      }
    }
    return end;
  }

  Json block_pages(const Json& node, const std::string& type) {
    if (type == "card") return card_pages(node);
    if (type == "chorus") {
      Json pages = _Pager(default_lines_, true).paginate(_children(node));
      if (pages.empty()) return pages;
      // Marks just the first page as the chorus start; all its pages inherit the chorus state
      // through the pager's second argument.
      pages[0]["chorusStart"] = true;
      std::int64_t start = safe_int(member(node, "sourceStart"), -1), end = safe_int(member(node, "sourceEnd"), -1);
      // -1 stands for a missing position, so the source range is added only when both ends are
      // known and in order.
      if (start >= 0 && end > start)
        for (Json& page : pages) {
          page["chorusSourceStart"] = start;
          page["chorusSourceEnd"] = end;
        }
      return pages;
    }
    if (type == "duplicate") {
      std::int64_t count = safe_int(member(node, "value"), 1);
      NodeList children = _children(node), copies;
      // Repeats the pointers, not the nodes. The copies are paged as one run: 3 lines taken twice
      // with 4 lines a page give pages of 4 and 2.
      for (std::int64_t k = 0; k < count; ++k) copies.insert(copies.end(), children.begin(), children.end());
      return _Pager(default_lines_, inherited_chorus_).paginate(copies);
    }
    if (type == "repeat") {
      Json pages = _Pager(default_lines_, inherited_chorus_).paginate(_children(node));
      std::int64_t count = safe_int(member(node, "value"), 1);
      // Unlike a duplicate, the content is paged once and each page carries the count.
      for (Json& page : pages) page["repeatCount"] = count;
      return pages;
    }
    return Json::array();
  }

  Json card_pages(const Json& card) {
    NodeList children = _children(card);
    std::size_t verses = 0;
    bool has_score = false;
    for (const Json* child : children)
      if (_node_type(*child) == "score") {
        has_score = true;
        verses = std::max(verses, _lyrics_score_rows(*child).size());
      }
    // A card without scores is one page. If its scores have no rows at all, verses stays 0 and the
    // card gives no page.
    if (!has_score) verses = 1;
    std::int64_t start = safe_int(member(card, "sourceStart"), -1), end = safe_int(member(card, "sourceEnd"), -1);
    Json pages = Json::array();
    for (std::size_t verse = 0; verse < verses; ++verse) {
      Json items = Json::array();
      bool labelled = false;
      for (const Json* child : children) {
        // A single-row score repeats its row 0 on the page of each verse; a multi-row score shows
        // the row of that verse.
        bool multi = _node_type(*child) == "score" && _lyrics_score_rows(*child).size() != 1;
        Json item = _lyrics_item_from_node(*child, multi ? static_cast<std::int64_t>(verse) : 0);
        if (item.is_null()) continue;
        if (item.contains("verseLabel") && !item["verseLabel"].is_null()) {
          if (labelled) item.erase("verseLabel");
          labelled = true;
        }
        items.push_back(std::move(item));
      }
      if (items.empty()) continue;
      auto count = static_cast<std::int64_t>(items.size());
      // The page gets its own item count as its line number, so a card isn't cut at
      // default_lines_.
      Json page = _lyrics_page(std::move(items), inherited_chorus_, count);
      if (start >= 0 && end > start) {
        page["chorusTargetStart"] = start;
        page["chorusTargetEnd"] = end;
      }
      pages.push_back(std::move(page));
    }
    return pages;
  }

  std::int64_t default_lines_;
  bool inherited_chorus_;
  Json pages_ = Json::array();
  Json pending_ = Json::array();
};

}  // namespace

Json _lyrics_pages_from_nodes(const Json& nodes, std::int64_t default_lines, bool inherited_chorus) {
  NodeList list;
  if (nodes.is_array())
    for (const Json& node : nodes) list.push_back(&node);
  return _Pager(default_lines, inherited_chorus).paginate(list);
}

}  // namespace corvale::lyrics

#include "lyrics/output_line_count.h"

#include <algorithm>

#include "common/safe_int.h"
#include "lyrics/lyrics_format.h"
#include "lyrics/page_items.h"

namespace corvale::lyrics {

namespace {

std::string _type(const Json& node) {
  const Json& type = member(node, "type");
  return type.is_string() ? type.get<std::string>() : std::string();
}

const Json& _child_nodes(const Json& node) {
  static const Json empty = Json::array();
  const Json& children = member(node, "children");
  return children.is_array() ? children : empty;
}

}  // namespace

std::int64_t _lyrics_output_line_count(const Json& nodes) {
  if (!nodes.is_array()) return 0;
  std::int64_t total = 0;
  for (const Json& node : nodes) {
    std::string type = _type(node);
    if (type == "card") {
      std::int64_t verses = 1, counted = 0;
      bool has_score = false;
      for (const Json& child : _child_nodes(node)) {
        std::string child_type = _type(child);
        if (child_type == "score") {
          auto rows = static_cast<std::int64_t>(_lyrics_score_rows(child).size());
          verses = has_score ? std::max(verses, rows) : rows;
          has_score = true;
        }
        if (child_type == "text" || child_type == "score" || is_sermon_item_type(child_type)) ++counted;
      }
      total += verses * counted;
    } else if (type == "text" || is_sermon_item_type(type)) {
      total += 1;
    } else if (type == "score") {
      total += static_cast<std::int64_t>(_lyrics_score_rows(node).size());
    } else {
      std::int64_t inner = _lyrics_output_line_count(_child_nodes(node));
      if (type == "duplicate") inner *= safe_int(member(node, "value"), 1);
      total += inner;
    }
  }
  return total;
}

}  // namespace corvale::lyrics

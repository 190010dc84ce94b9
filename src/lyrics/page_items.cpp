#include "lyrics/page_items.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/safe_int.h"
#include "common/text.h"
#include "lyrics/lyrics_format.h"

namespace corvale::lyrics {

namespace {

std::string _type_of(const Json& value) {
  const Json& type = member(value, "type");
  return type.is_string() ? type.get<std::string>() : std::string();
}

Json _text_item(const Json& node, const std::string& type) {
  Json item = Json::object();
  item["type"] = type;
  item["text"] = value_text(member(node, "text"));
  item["sourceIndex"] = safe_int(member(node, "sourceIndex"), -1);
  return item;
}

Json _copied_lists(const Json& list) {
  Json out = Json::array();
  for (const Json& entry : list) out.push_back(entry.is_array() ? entry : Json::array());
  return out;
}

Json _texts(const Json& list) {
  Json out = Json::array();
  if (list.is_array())
    for (const Json& entry : list) out.push_back(entry.is_string() ? entry.get<std::string>() : value_text(entry));
  return out;
}

std::int64_t _item_rows(const Json& item) {
  std::string type = _type_of(item);
  if (type == "score") {
    std::int64_t rows = 2;
    if (!value_text(member(item, "meta")).empty()) ++rows;
    if (!value_text(member(item, "dynamics")).empty()) ++rows;
    return rows;
  }
  std::string text = value_text(member(item, "text"));
  std::int64_t rows = 1 + std::count(text.begin(), text.end(), '\n');
  if (type == "sermon-title" || type == "sermon-quote") ++rows;
  return rows;
}

}  // namespace

const Json& _lyrics_score_rows(const Json& node) {
  static const Json empty = Json::array();
  const Json& rows = member(node, "lyricsRows");
  return rows.is_array() ? rows : empty;
}

Json _lyrics_item_from_node(const Json& node, std::int64_t verse_index) {
  std::string type = _type_of(node);
  if (type == "text") return _text_item(node, type);
  if (is_sermon_item_type(type)) {
    Json item = _text_item(node, type);
    std::string align = value_text(member(node, "align"));
    if (align == "left" || align == "center" || align == "right") item["align"] = align;
    if (type == "sermon-point") {
      if (auto group = safe_int(member(node, "inlineGroup"), 0); group > 0) item["inlineGroup"] = group;
      if (auto number = safe_int(member(node, "pointNumber"), 0); number > 0) item["pointNumber"] = number;
    }
    return item;
  }
  if (type != "score") return nullptr;
  const Json& rows = _lyrics_score_rows(node);
  if (rows.empty()) return nullptr;
  auto last = static_cast<std::int64_t>(rows.size()) - 1;
  const Json& row = rows[static_cast<std::size_t>(std::clamp<std::int64_t>(verse_index, 0, last))];

  Json item = Json::object();
  item["type"] = "score";
  item["notes"] = _texts(member(node, "notes"));
  item["lyrics"] = _texts(member(row, "lyrics"));
  item["sourceStart"] = safe_int(member(node, "sourceStart"), -1);
  item["sourceEnd"] = safe_int(member(node, "sourceEnd"), -1);
  Json edits = Json::array();
  for (std::int64_t index : {safe_int(member(node, "dynamicsSourceIndex"), -1),
                             safe_int(member(node, "notesSourceIndex"), -1), safe_int(member(row, "sourceIndex"), -1)})
    if (index >= 0) edits.push_back(index);
  item["editSourceIndexes"] = std::move(edits);
  if (const Json& label = member(row, "label"); !label.is_null()) {
    if (auto value = safe_int(label)) item["verseLabel"] = *value;
  }
  for (const char* key : {"slurs", "tuplets"}) {
    const Json& list = member(node, key);
    if (list.is_array() && !list.empty()) item[key] = _copied_lists(list);
  }
  for (const char* key : {"dynamics", "meta"}) {
    std::string text = trim(value_text(member(node, key)));
    if (!text.empty()) item[key] = text;
  }
  return item;
}

std::int64_t _lyrics_items_visual_rows(const Json& items) {
  if (!items.is_array()) return 0;
  std::int64_t total = 0;
  std::map<std::int64_t, std::int64_t> groups;
  for (const Json& item : items) {
    std::int64_t rows = _item_rows(item);
    std::int64_t group = safe_int(member(item, "inlineGroup"), 0);
    if (group > 0) groups[group] = std::max(groups[group], rows);
    else total += rows;
  }
  for (const auto& [group, rows] : groups) total += rows;
  return total;
}

Json _lyrics_page(Json items, bool inherited_chorus, std::int64_t lines_per_page) {
  if (!items.is_array()) items = Json::array();
  Json page = Json::object();
  std::int64_t rows = _lyrics_items_visual_rows(items);
  std::set<std::string> types;
  bool untyped = false;
  std::int64_t start = 0, end = 0;
  std::size_t ranges = 0;
  for (const Json& item : items) {
    const Json& type = member(item, "type");
    if (type.is_string()) types.insert(type.get<std::string>());
    else untyped = true;
    std::int64_t from, to;
    if (type.is_string() && type.get<std::string>() == "score") {
      from = safe_int(member(item, "sourceStart"), -1);
      to = safe_int(member(item, "sourceEnd"), -1);
    } else {
      from = to = safe_int(member(item, "sourceIndex"), -1);
    }
    if (from < 0 || to < from) continue;
    start = ranges == 0 ? from : std::min(start, from);
    end = ranges == 0 ? to : std::max(end, to);
    ++ranges;
  }
  bool ranged = !items.empty() && ranges == items.size();
  page["items"] = std::move(items);
  page["chorus"] = inherited_chorus;
  page["linesPerPage"] = lines_per_page;
  page["visualRows"] = rows;
  if (!ranged) return page;
  page["sourceStart"] = start;
  page["sourceEnd"] = end;
  page["chorusTargetStart"] = start;
  page["chorusTargetEnd"] = end;
  bool only_text_and_score = !untyped && std::all_of(types.begin(), types.end(), [](const std::string& t) {
    return t == "text" || t == "score";
  });
  bool sermon = std::any_of(types.begin(), types.end(), [](const std::string& t) { return is_sermon_item_type(t); });
  if (!untyped && types == std::set<std::string>{"text"}) page["cardType"] = "text";
  else if (only_text_and_score && types.contains("score")) page["cardType"] = "score";
  else if (sermon) page["cardType"] = "sermon";
  return page;
}

}  // namespace corvale::lyrics

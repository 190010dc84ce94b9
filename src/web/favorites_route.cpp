#include "web/favorites_route.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "common/random.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "core/revisions.h"
#include "store/favorites.h"
#include "store/settings_save.h"
#include "web/handler.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

constexpr std::size_t _SELECTION_KEYS_MAX = 500;
constexpr double _FAVORITES_SAVE_DELAY = 0.3;
constexpr const char* _ACTIONS[] = {"add",    "add_divider", "rename_divider", "toggle_lock", "remove",
                                    "clear",  "reorder",     "undo",           "redo"};

std::string _version(const Json& body) { return value_text(member(body, "v"), ""); }

// The verse ids of an add or remove: "ids" when a non-empty list, else "id"; unreadable dropped.
Json _verse_ids(const Json& body) {
  const Json& ids = member(body, "ids");
  Json source = ids.is_array() && !ids.empty() ? ids : Json::array();
  if (source.empty() && !member(body, "id").is_null()) source.push_back(body["id"]);
  Json out = Json::array();
  for (const Json& item : source)
    if (std::optional<std::int64_t> id = safe_int(item)) out.push_back(*id);
  return out;
}

std::set<std::string> _selection_keys(const Json& keys) {
  std::set<std::string> out;
  std::size_t taken = 0;
  for (const Json& key : keys) {
    if (taken++ >= _SELECTION_KEYS_MAX) break;
    std::string text = value_text(key, "");
    if (!text.empty()) out.insert(text);
  }
  return out;
}

Json _new_divider() {
  return Json{{"type", "divider"}, {"id", "divider-" + uuid4_hex()}, {"name", "*******"}, {"locked", false}};
}

std::string _divider_name(const Json& value) {
  std::string name = replace_all(trim(value_text(value.is_null() ? Json("*******") : value, "")), "---", "-");
  return name.empty() ? "*******" : name;
}

// The undo and redo steps: {"action", "favorites": the whole list it brings back}, or, for an add
// that appended one row, {"action", "withoutLast": that row} (the list it brings back is the
// current one without its last row) and its opposite {"action", "withLast": the row to append
// again}, so that an add or its undo at a year of favourites copies one row, not the list. The
// list and its history always change together (a restore or a start sets the history empty), so
// a step always meets the list it was made from.
Json _step(const Json& action, const char* form, Json value) {
  Json step{{"action", action}};
  step[form] = std::move(value);
  return step;
}

// An add: the row of the body's verses appended in place, unless a row holds the same verses.
bool _add_locked(Json& list, const Json& body, const std::string& version) {
  Json triples = store::_ids_to_bcv(_verse_ids(body), version);
  if (triples.empty()) return false;
  auto key = store::_entry_key(Json{{"bcv", triples}});
  auto same = [&](const Json& row) { return key ? store::_entry_has_key(row, *key) : !store::_entry_key(row); };
  if (std::any_of(list.begin(), list.end(), same)) return false;
  list.push_back(Json{{"bcv", std::move(triples)}, {"locked", false}});
  return true;
}

// Undo or redo: `step` brings its list back into `list`; returns the opposite step and whether
// the list changed.
std::pair<Json, bool> _apply_step_locked(Json& list, Json& step) {
  const std::string name = value_text(member(step, "action"), "");
  if (step.is_object() && step.contains("withLast")) {
    list.push_back(std::move(step["withLast"]));
    return {_step(name, "withoutLast", list.back()), true};
  }
  if (step.is_object() && step.contains("withoutLast") && !list.empty()) {
    Json row = std::move(list.back());
    list.erase(list.end() - 1);
    return {_step(name, "withLast", std::move(row)), true};
  }
  Json restored = member(step, "favorites").is_array() ? std::move(step["favorites"]) : Json::array();
  const bool changed = restored != list;
  return {_step(name, "favorites", std::exchange(list, std::move(restored))), changed};
}

// The edited copy of `list` for the actions other than add, undo and redo, with their counters.
Json _edited_copy(const std::string& action, const Json& body, const std::string& version, const Json& before,
                  Json& counters) {
  Json list = before;
  if (action == "add_divider") {
    std::optional<std::int64_t> index = safe_int(member(body, "index"));
    if (index && *index >= 0 && *index <= static_cast<std::int64_t>(list.size()))
      list.insert(list.begin() + *index, _new_divider());
    else
      list.push_back(_new_divider());
  } else if (action == "rename_divider") {
    std::string name = _divider_name(member(body, "name"));
    std::string id = value_text(member(body, "id"), "");
    for (Json& row : list)
      if (store::_is_divider_entry(row) && store::_divider_id(row) == id) {
        if (!store::_entry_locked(row)) {
          Json renamed = row;
          renamed["name"] = name;
          renamed["locked"] = false;
          row = std::move(renamed);
        }
        break;
      }
  } else if (action == "toggle_lock") {
    if (const Json& keys = member(body, "selectionKeys"); keys.is_array()) {
      std::set<std::string> wanted_keys = _selection_keys(keys);
      bool wanted = truthy(member(body, "locked"));
      int updated = 0;
      for (Json& row : list)
        if (wanted_keys.count(store::_entry_selection_key(row)) && store::_entry_locked(row) != wanted) {
          row = store::_entry_with_lock(row, wanted);
          ++updated;
        }
      counters["updatedCount"] = updated;
    }
  } else if (action == "remove") {
    if (const Json& keys = member(body, "selectionKeys"); keys.is_array()) {
      std::set<std::string> selected = _selection_keys(keys);
      int removed = 0;
      int locked = 0;
      Json kept = Json::array();
      for (Json& row : list) {
        if (!selected.count(store::_entry_selection_key(row))) kept.push_back(std::move(row));
        else if (store::_entry_locked(row)) ++locked, kept.push_back(std::move(row));
        else ++removed;
      }
      list = std::move(kept);
      counters["removedCount"] = removed;
      counters["lockedCount"] = locked;
    } else {
      const Json& bcv = member(body, "bcv");
      Json triples = bcv.is_array() && !bcv.empty() ? bcv : store::_ids_to_bcv(_verse_ids(body), version);
      auto key = triples.empty() ? std::nullopt : store::_entry_key(Json{{"bcv", triples}});
      if (key) {
        Json kept = Json::array();
        for (Json& row : list)
          if (store::_is_divider_entry(row) || store::_entry_locked(row) || !store::_entry_has_key(row, *key))
            kept.push_back(std::move(row));
        list = std::move(kept);
      }
    }
  } else if (action == "clear") {
    Json kept = Json::array();
    for (Json& row : list)
      if (store::_entry_locked(row)) kept.push_back(std::move(row));
    list = std::move(kept);
  } else if (action == "reorder") {
    std::optional<std::int64_t> from = safe_int(member(body, "from"));
    std::optional<std::int64_t> to = safe_int(member(body, "to"));
    auto size = static_cast<std::int64_t>(list.size());
    if (from && to && *from >= 0 && *from < size && *to >= 0 && *to < size) {
      Json row = list[static_cast<std::size_t>(*from)];
      list.erase(list.begin() + *from);
      list.insert(list.begin() + *to, std::move(row));
    }
  }
  return list;
}

}  // namespace

void send_store_view(Handler& handler, const store::StoreViewText& view) {
  const std::string_view pieces[] = {view.head, *view.rows, view.tail};
  handler._send_pieces(200, pieces);
}

FavoritesReply favorites_route(const Json& body) {
  const Json& action_value = member(body, "action");
  std::string action = action_value.is_string() ? action_value.get<std::string>() : "";
  if (std::find(std::begin(_ACTIONS), std::end(_ACTIONS), action) == std::end(_ACTIONS))
    return {projection::refusal("未知收藏操作"), {}};
  std::string version = _version(body);
  Json counters = Json::object();
  bool changed = false;
  // The steps an action replaces are freed once the lock is released.
  Json retired_undo;
  Json retired_redo;
  {
    std::lock_guard guard(STORE_LOCK);
    if (!member(STORE, "favorites").is_array()) STORE["favorites"] = Json::array();
    if (!FAVORITE_HISTORY.is_object()) FAVORITE_HISTORY = Json{{"undo", nullptr}, {"redo", nullptr}};
    Json& list = STORE["favorites"];
    if (action == "undo" || action == "redo") {
      const bool undo = action == "undo";
      Json& taken = FAVORITE_HISTORY[undo ? "undo" : "redo"];
      if (taken.is_null()) return {projection::refusal(undo ? "没有可撤消的收藏操作" : "没有可重做的收藏操作"), {}};
      Json step = std::exchange(taken, nullptr);
      auto [opposite, moved] = _apply_step_locked(list, step);
      (undo ? retired_redo : retired_undo) = std::exchange(FAVORITE_HISTORY[undo ? "redo" : "undo"], std::move(opposite));
      changed = moved;
    } else {
      Json step;
      if (action == "add") {
        changed = _add_locked(list, body, version);
        if (changed) step = _step(action, "withoutLast", list.back());
      } else {
        Json edited = _edited_copy(action, body, version, list, counters);
        changed = edited != list;
        if (changed) step = _step(action, "favorites", std::exchange(list, std::move(edited)));
      }
      if (changed) {
        retired_undo = std::exchange(FAVORITE_HISTORY["undo"], std::move(step));
        retired_redo = std::exchange(FAVORITE_HISTORY["redo"], nullptr);
      }
    }
  }
  if (changed) {
    store::schedule_save(_FAVORITES_SAVE_DELAY);
    raise_revision(STORE_REVISION);
    broadcast();
  }
  return {std::nullopt, store::store_view_pieces(member(body, "v"), counters)};
}

void register_favorites_route() {
  register_post_route("/api/fav", [](Handler& handler, const std::string&, const Json& body) {
    FavoritesReply reply = favorites_route(body);
    if (reply.refusal) handler._json(reply.refusal->body, reply.refusal->status);
    else send_store_view(handler, reply.view);
  });
}

}  // namespace corvale::web

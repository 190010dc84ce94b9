/*
 * Edits the entry lists of meeting flows: toggling selected content, removing, reordering and
 * clearing. Selections are first turned into complete entries, which may need LYRICS_LOCK, and
 * only then is the list changed under STORE_LOCK. The edit collects its outcome in an EditState;
 * after the store lock is released, the running mark in STATE is cleared if its entry went away
 * and the flow is touched if something changed. A refusal leaves the list and the running mark as
 * they were.
 */
#include "projection/meeting_flow_entry_edits.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "common/random.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "flow/meeting_flow_changes.h"
#include "flow/meeting_flow_entries.h"
#include "flow/meeting_flow_slots.h"
#include "flow/meeting_flow_undo.h"
#include "lyrics/library_state.h"
#include "projection/meeting_flow_view.h"
#include "scripture/parallel_verses.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"
#include "store/favorites.h"

namespace corvale::projection {

namespace {

constexpr std::size_t _NAME_MAX = 160;
constexpr const char* _TOO_MANY = "流程最多 200 项";
constexpr const char* _NOTHING_SELECTED = "请先选中经文或歌单内容";
// Stands in the clear marks for any running entry. Made ids start with "flow-", so they cannot
// equal it.
constexpr const char* _CLEAR_ALL = "*";

SelectedEntry _refuse(std::string error) { return SelectedEntry{nullptr, std::move(error)}; }

std::string _new_entry_id() { return "flow-" + uuid4_hex(); }

// Builds an entry from "bcv" triples when the selection has them, otherwise from verse ids read in
// the chosen version. Without a title of its own the entry takes the verse reference.
SelectedEntry _scripture_entry(const Json& selection) {
  const Json& version_value = member(selection, "version").is_null() ? member(selection, "v") : member(selection, "version");
  std::string version = scripture::_norm_ver(value_text(version_value));
  const Json& bcv = member(selection, "bcv");
  Json triples = bcv.is_array() && !bcv.empty() ? bcv : store::_ids_to_bcv(member(selection, "ids").is_array() ? selection["ids"] : Json::array(), version);
  // Wraps the selection as a one-item flow to reuse the normaliser for stored flows; an empty
  // result means no usable verse was left.
  Json normalised = flow::norm_meeting_flow(Json::array({Json{{"type", "scripture"}, {"bcv", triples}, {"version", version}}}));
  if (normalised.empty()) return _refuse("请先选中经文");
  Json clean = normalised[0]["bcv"];
  std::string title = trim(value_text(member(selection, "title")));
  if (title.empty()) {
    Json verse = scripture::combined_verse(scripture::ids_from_bcv(clean, version), version);
    title = value_text(member(verse, "ref"));
  }
  // Cut by code points, so a long Chinese title is not split inside a character.
  title = cut_code_points(title, _NAME_MAX);
  if (title.empty()) title = "经文";
  return SelectedEntry{Json{{"id", _new_entry_id()}, {"type", "scripture"}, {"title", title}, {"bcv", clean}, {"version", version}}, ""};
}

SelectedEntry _lyrics_entry(const Json& selection) {
  std::string playlist_id = value_text(member(selection, "playlistId"));
  std::string song_id = value_text(member(selection, "songId"));
  // Held to the end of the function, because `playlist` and `song` point into LYRICS and are read
  // until the entry is complete.
  std::lock_guard guard(LYRICS_LOCK);
  const Json* playlist = nullptr;
  for (const Json& candidate : member(LYRICS, "playlists"))
    if (member(candidate, "id") == playlist_id) {
      playlist = &candidate;
      break;
    }
  const Json* song = nullptr;
  if (playlist)
    for (const Json& candidate : member(*playlist, "songs"))
      if (member(candidate, "id") == song_id) {
        song = &candidate;
        break;
      }
  // An unknown playlist also ends here, since `song` then stays null. Dividers have an id but
  // nothing to show.
  if (!song || lyrics::lyrics_is_divider(*song)) return _refuse("请先选中歌单中的诗歌、讲章或图集");
  std::string playlist_name = cut_code_points(value_text(member(*playlist, "name")), _NAME_MAX);
  std::string name = cut_code_points(value_text(member(*song, "name")), _NAME_MAX);
  // The origin fields start out equal to the playlist and song fields.
  Json entry = {{"id", _new_entry_id()},
                {"type", "lyrics"},
                {"title", name},
                {"playlistId", member(*playlist, "id")},
                {"playlistName", playlist_name},
                {"songId", member(*song, "id")},
                {"songName", name},
                {"sermon", truthy(member(member(*song, "tree"), "sermon"))},
                {"gallery", value_text(member(*song, "type")) == "image"},
                {"originPlaylistId", member(*playlist, "id")},
                {"originPlaylistName", playlist_name},
                {"originSongId", member(*song, "id")}};
  std::int64_t page = _meeting_flow_page_info(selection, *song).first;
  // The first page is left implicit: an entry without "pageIndex" starts at page 0.
  if (page != 0) entry["pageIndex"] = page;
  return SelectedEntry{std::move(entry), ""};
}

struct Selected {
  std::vector<Json> entries;  // one per distinct reference key, in selection order
  std::string error;
};

// Resolves the whole request or nothing: the first selection that fails ends it with that error,
// so no partial batch reaches the flow.
Selected _selected_entries(const Json& body) {
  Selected out;
  // A body without a "selections" array is itself the one selection. An array that is present but
  // empty is refused below.
  Json selections = member(body, "selections").is_array() ? body["selections"] : Json::array({body});
  if (selections.empty() || selections.size() > static_cast<std::size_t>(MEETING_FLOW_MAX_ITEMS)) {
    out.error = _TOO_MANY;
    return out;
  }
  std::set<std::string> keys;
  for (Json& selection : selections) {
    if (!selection.is_object()) {
      out.error = _NOTHING_SELECTED;
      return out;
    }
    // The version sent once for the whole request is handed to the selections that carry no "v" of
    // their own.
    if (member(selection, "v").is_null() && truthy(member(body, "v"))) selection["v"] = body["v"];
    SelectedEntry made = meeting_flow_selected_entry(selection);
    if (!made.error.empty()) {
      out.error = made.error;
      return out;
    }
    // Two selections with the same reference token become one entry, and the first one is kept.
    if (keys.insert(flow::meeting_flow_reference_token(made.entry)).second) out.entries.push_back(std::move(made.entry));
  }
  return out;
}

std::vector<std::string> _ids(const Json& items) {
  std::vector<std::string> ids;
  for (const Json& item : items) ids.push_back(value_text(member(item, "id")));
  return ids;
}

// What an edit under STORE_LOCK leaves for the steps after it: the reply, whether the list
// changed, which flow it was, and the ids whose running mark must go.
struct EditState {
  EntryEdit edit;
  bool changed = false;
  std::string flow_id;
  std::set<std::string> clear_marks;
};

// Splits `items` into the kept list and the removed entries' ids.
template <class Removed>
std::vector<std::string> _remove_where(Json& items, Removed removed) {
  Json kept = Json::array();
  std::vector<std::string> ids;
  for (Json& item : items) {
    // The id is read before the item could be moved, and kept items keep their order.
    if (removed(item)) ids.push_back(value_text(member(item, "id")));
    else kept.push_back(std::move(item));
  }
  items = std::move(kept);
  return ids;
}

// Removes only when every selected reference is already in the flow; otherwise it adds the missing
// ones. With A and B held, selecting B and C adds C and counts 1, while selecting A and B removes
// both and counts 2. Comparison is by reference token, because a freshly made entry has a new id.
void _toggle_locked(EditState& state, Json& flows, const std::string& active_id, const std::vector<Json>& selected) {
  Json& items = flows[state.flow_id];
  std::set<std::string> held;
  for (const Json& item : items) held.insert(flow::meeting_flow_reference_token(item));
  std::set<std::string> wanted;
  for (const Json& entry : selected) wanted.insert(flow::meeting_flow_reference_token(entry));
  bool all_held = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& key) { return held.count(key); });
  if (all_held) {
    std::vector<std::string> removed =
        _remove_where(items, [&](const Json& item) { return wanted.count(flow::meeting_flow_reference_token(item)) > 0; });
    // Only an edit of the active flow may clear the running mark; another flow can be edited
    // without disturbing what is shown as running.
    if (state.flow_id == active_id)
      for (const std::string& id : removed)
        if (!id.empty()) state.clear_marks.insert(id);
    state.edit.toggle_state = "removed";
    // Counts distinct references, not list items: one reference held twice removes two items but
    // counts 1.
    state.edit.changed_count = static_cast<std::int64_t>(wanted.size());
  } else {
    std::vector<const Json*> added;
    for (const Json& entry : selected)
      if (!held.count(flow::meeting_flow_reference_token(entry))) added.push_back(&entry);
    // Tested before the first push, so a batch that does not fit adds nothing.
    if (items.size() + added.size() > static_cast<std::size_t>(MEETING_FLOW_MAX_ITEMS)) {
      state.edit.refusal = flow::flow_refusal(_TOO_MANY);
      return;
    }
    for (const Json* entry : added) items.push_back(*entry);
    state.edit.toggle_state = "added";
    state.edit.changed_count = static_cast<std::int64_t>(added.size());
  }
  state.changed = state.edit.changed_count > 0;
}

// Takes the entry out and puts it back before or after the target. Missing ids, equal ids or an
// unknown moved id leave the list alone.
void _reorder_locked(EditState& state, Json& items, const Json& body) {
  std::string moved_id = value_text(member(body, "id"));
  std::string target_id = value_text(member(body, "targetId"));
  if (moved_id.empty() || target_id.empty() || moved_id == target_id) return;
  std::vector<std::string> before = _ids(items);
  auto from = std::find(before.begin(), before.end(), moved_id);
  if (from == before.end()) return;
  std::size_t position = static_cast<std::size_t>(from - before.begin());
  Json moved = std::move(items[position]);
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
  // The target is looked up after the removal because positions behind the moved entry shift by
  // one. Moving A in [A, B, C] after C finds C at 1 in [B, C] and inserts at 2, giving [B, C, A];
  // without "after" it inserts at 1, giving [B, A, C].
  std::vector<std::string> shortened = _ids(items);
  auto target = std::find(shortened.begin(), shortened.end(), target_id);
  // An unknown target puts the entry back where it was.
  std::size_t insert_at = position;
  if (target != shortened.end())
    insert_at = static_cast<std::size_t>(target - shortened.begin()) + (member(body, "after") == true ? 1 : 0);
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(moved));
  // Comparing ids means a drop on the same place is no change and adds no undo step.
  state.changed = _ids(items) != before;
}

// Runs one action on one flow with STORE_LOCK held by the caller. An unknown "flowId" is refused
// for every action, but only toggling edits the requested flow; the other actions work on the
// active one.
void _edit_locked(EditState& state, const std::string& action, const Json& body, const std::vector<Json>& selected) {
  flow::ActiveMeetingFlow active = flow::_active_meeting_flow_locked();
  std::string requested = value_text(member(body, "flowId"));
  if (!requested.empty() && !flow::meeting_flow_exists_locked(requested)) {
    state.edit.refusal = flow::flow_refusal("未知流程");
    return;
  }
  std::string active_id = active.id;
  Json& flows = active.flows;
  state.flow_id = action == "toggle_selected" && !requested.empty() ? requested : active_id;
  // A full copy taken before the edit: it becomes the undo step after a change and restores the
  // list after a refusal.
  Json before = flows[state.flow_id];
  Json& items = flows[state.flow_id];
  if (action == "toggle_selected") {
    _toggle_locked(state, flows, active_id, selected);
  } else if (action == "remove") {
    std::string id = value_text(member(body, "id"));
    if (!_remove_where(items, [&](const Json& item) { return member(item, "id") == id; }).empty()) {
      state.changed = true;
      state.clear_marks.insert(id);
    }
  } else if (action == "remove_missing") {
    const Json& listed = member(body, "ids");
    if (!listed.is_array() || listed.size() > static_cast<std::size_t>(MEETING_FLOW_MAX_ITEMS)) {
      state.edit.refusal = flow::flow_refusal("失效卡片清单无效");
      return;
    }
    std::set<std::string> wanted;
    for (const Json& id : listed)
      if (truthy(id)) wanted.insert(value_text(id));
    std::vector<std::string> removed =
        _remove_where(items, [&](const Json& item) { return wanted.count(value_text(member(item, "id"))) > 0; });
    state.edit.changed_count = static_cast<std::int64_t>(removed.size());
    state.changed = !removed.empty();
    for (const std::string& id : removed)
      if (!id.empty()) state.clear_marks.insert(id);
  } else if (action == "reorder") {
    _reorder_locked(state, items, body);
  } else if (action == "clear") {
    state.changed = !items.empty();
    items = Json::array();
    // Set even when the list was already empty, so clearing also drops a running mark that no
    // entry backs any more.
    state.clear_marks.insert(_CLEAR_ALL);
  } else {
    state.edit.refusal = flow::flow_refusal("未知流程操作");
    return;
  }
  if (state.edit.refusal) {
    items = std::move(before);
    return;
  }
  // An edit without effect records no undo step.
  if (state.changed) flow::record_meeting_flow_undo_locked(state.flow_id, before);
}

}  // namespace

SelectedEntry meeting_flow_selected_entry(const Json& selection) {
  std::string scope = value_text(member(selection, "scope"));
  if (scope == "scripture") return _scripture_entry(selection);
  if (scope == "lyrics") return _lyrics_entry(selection);
  return _refuse(_NOTHING_SELECTED);
}

EntryEdit edit_meeting_flow_entries(const std::string& action, const Json& body) {
  Selected selected;
  if (action == "toggle_selected") {
    // Done before STORE_LOCK is taken, because resolving lyrics entries takes LYRICS_LOCK and the
    // two locks are not nested here.
    selected = _selected_entries(body);
    if (!selected.error.empty()) return EntryEdit{flow::flow_refusal(selected.error), "", 0};
  }
  EditState state;
  {
    std::lock_guard guard(STORE_LOCK);
    _edit_locked(state, action, body, selected.entries);
  }
  if (state.edit.refusal) return state.edit;
  if (!state.clear_marks.empty()) {
    // Taken only after STORE_LOCK is released. The mark is emptied only if the running entry is
    // among the removed ones or the flow was cleared, so removing other entries keeps the position
    // for stepping.
    std::lock_guard guard(STATE_LOCK);
    std::string running = value_text(member(STATE, "flowActiveId"));
    if (state.clear_marks.count(_CLEAR_ALL) || state.clear_marks.count(running)) STATE["flowActiveId"] = "";
  }
  if (state.changed) flow::meeting_flow_touch(state.flow_id);
  // Only these two actions report a count; for the others the reply always carries 0.
  if (action != "toggle_selected" && action != "remove_missing") state.edit.changed_count = 0;
  return state.edit;
}

}  // namespace corvale::projection

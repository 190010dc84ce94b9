/*
 * Cleans the per-slot records of the meeting flow and repairs them inside STORE. The normalisers
 * for names, notes, memos and times run the slot ids they get through the order normaliser first,
 * so their results hold known slots only. The locked functions start from the repaired order in
 * STORE and derive from it which slots exist, what they are called and which one is active. Even
 * those that only answer a question may write to STORE, so they need STORE_LOCK, and a reference
 * taken earlier may not outlive such a call.
 */
#include "flow/meeting_flow_slots.h"

#include <algorithm>
#include <set>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"

namespace corvale::flow {

namespace {

constexpr std::int64_t _SLOT_TIME_LIMIT_MS = 10000000000000;

// Steps by code point, not by byte, because utf8_next moves `pos` on; empty text gives false.
bool _has_visible_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (!is_space(utf8_next(text, pos))) return true;
  return false;
}

std::string _folded_default_name(std::string_view flow_id) { return case_fold(_meeting_flow_default_name(flow_id)); }

}  // namespace

// A list without one usable id is treated differently from a value that is no list: [] gives
// ["flow1"], while null gives the defaults. ["flow2", "flow2"] gives ["flow2"].
Json norm_meeting_flow_order(const Json& values) {
  Json order = Json::array();
  if (!values.is_array()) {
    for (auto id : MEETING_FLOW_DEFAULT_IDS) order.push_back(std::string(id));
    return order;
  }
  for (const Json& item : values) {
    std::string id = value_text(item);
    if (is_meeting_flow_slot_id(id) && std::find(order.begin(), order.end(), Json(id)) == order.end())
      order.push_back(id);
    if (order.size() >= static_cast<std::size_t>(MEETING_FLOW_MAX_SLOTS)) break;
  }
  if (order.empty()) order.push_back(std::string(MEETING_FLOW_SLOT_IDS[0]));
  return order;
}

// The letter follows the id's position in MEETING_FLOW_SLOT_IDS, not its digits or the display
// order, so moving a slot keeps its letter. An unknown id gives an empty string.
std::string _meeting_flow_default_name(std::string_view flow_id) {
  for (std::size_t i = 0; i < MEETING_FLOW_SLOT_IDS.size(); ++i)
    if (MEETING_FLOW_SLOT_IDS[i] == flow_id) return std::string(1, static_cast<char>('A' + i));
  return "";
}

// Slots are handled in display order, so the first one keeps a contested name. With "Choir" on
// both flow1 and flow2, flow1 keeps it; flow2 finds "choir" taken, gets no entry and shows as "B".
Json norm_meeting_flow_names(const Json& values, const Json& flow_ids) {
  Json names = Json::object();
  if (!values.is_object()) return names;
  std::set<std::string> taken;
  for (const Json& id_value : norm_meeting_flow_order(flow_ids)) {
    const std::string& id = id_value.get_ref<const std::string&>();
    std::string name = cut_code_points(trim(value_text(member(values, id))), MEETING_FLOW_NAME_MAX);
    if (!name.empty()) {
      // A custom name may be the slot's own letter, never the letter of another slot.
      std::string folded = case_fold(name);
      for (auto other : MEETING_FLOW_SLOT_IDS)
        if (other != id && folded == _folded_default_name(other)) name.clear();
    }
    // The key is the name people see, so a slot without a custom name reserves its letter too.
    std::string key = case_fold(name.empty() ? _meeting_flow_default_name(id) : name);
    if (taken.count(key)) {
      name.clear();
      key = _folded_default_name(id);
      if (taken.count(key)) continue;
    }
    taken.insert(key);
    if (!name.empty()) names[id] = name;
  }
  return names;
}

namespace {

// Slot id to trimmed text of at most `limit` characters; empty texts are left out.
Json _norm_meeting_flow_texts(const Json& values, const Json& flow_ids, std::size_t limit) {
  Json texts = Json::object();
  if (!values.is_object()) return texts;
  for (const Json& id : norm_meeting_flow_order(flow_ids)) {
    // Trimming comes before the cut, so leading blanks don't use up the limit.
    std::string text = cut_code_points(trim(value_text(member(values, id.get_ref<const std::string&>()))), limit);
    if (!text.empty()) texts[id.get<std::string>()] = text;
  }
  return texts;
}

}  // namespace

Json norm_meeting_flow_notes(const Json& values, const Json& flow_ids) {
  return _norm_meeting_flow_texts(values, flow_ids, MEETING_FLOW_NOTE_MAX);
}

Json norm_meeting_flow_memos(const Json& values, const Json& flow_ids) {
  Json memos = Json::object();
  if (!values.is_object()) return memos;
  for (const Json& id : norm_meeting_flow_order(flow_ids)) {
    // The cut comes before the blank test: a memo with 4000 spaces ahead of its first word is left
    // out.
    std::string memo = cut_code_points(value_text(member(values, id.get_ref<const std::string&>())), MEETING_FLOW_MEMO_MAX);
    if (_has_visible_character(memo)) memos[id.get<std::string>()] = memo;
  }
  return memos;
}

Json norm_meeting_flow_times(const Json& values, const Json& flow_ids) {
  Json times = Json::object();
  if (!values.is_object()) return times;
  for (const Json& id : norm_meeting_flow_order(flow_ids)) {
    // The fallback 0 fails the lower bound below, so it never becomes a stored time.
    std::int64_t time = safe_int(member(values, id.get_ref<const std::string&>()), 0);
    if (time > 0 && time < _SLOT_TIME_LIMIT_MS) times[id.get<std::string>()] = time;
  }
  return times;
}

const Json& _meeting_flow_ids_locked() {
  // The old value is read to the end before STORE[...] below may add the key, which could move the
  // records being read.
  Json order = norm_meeting_flow_order(member(STORE, "meetingFlowOrder"));
  Json& stored = STORE["meetingFlowOrder"];
  stored = std::move(order);
  return stored;
}

bool meeting_flow_exists_locked(std::string_view flow_id) {
  const Json& ids = _meeting_flow_ids_locked();
  return std::any_of(ids.begin(), ids.end(), [&](const Json& id) { return id.get_ref<const std::string&>() == flow_id; });
}

std::string _meeting_flow_display_name_locked(std::string_view flow_id) {
  if (!member(STORE, "meetingFlowNames").is_object()) STORE["meetingFlowNames"] = Json::object();
  std::string name = trim(value_text(member(STORE["meetingFlowNames"], flow_id)));
  return name.empty() ? _meeting_flow_default_name(flow_id) : name;
}

// Default letters match as well: "b" finds flow2 while that slot has no custom name. Blank input
// matches nothing.
std::optional<std::string> _meeting_flow_name_target_locked(const Json& flow_name) {
  std::string key = case_fold(trim(value_text(flow_name)));
  if (key.empty()) return std::nullopt;
  // A copy, since the display name lookup may add "meetingFlowNames" to STORE and so invalidate a
  // reference to the order.
  Json ids = _meeting_flow_ids_locked();
  for (const Json& id : ids) {
    const std::string& text = id.get_ref<const std::string&>();
    if (case_fold(_meeting_flow_display_name_locked(text)) == key) return text;
  }
  return std::nullopt;
}

ActiveMeetingFlow _active_meeting_flow_locked() {
  Json ids = _meeting_flow_ids_locked();
  std::string active = value_text(member(STORE, "activeMeetingFlowId"));
  if (std::find(ids.begin(), ids.end(), Json(active)) == ids.end()) {
    // front() has an element because the normalised order is never empty.
    active = ids.front().get<std::string>();
    STORE["activeMeetingFlowId"] = active;
  }
  for (const char* key : {"meetingFlows", "meetingFlowNames", "meetingFlowNotes", "meetingFlowMemos",
                          "meetingFlowBackupTimes", "meetingFlowModifiedTimes"})
    if (!member(STORE, key).is_object()) STORE[key] = Json::object();
  // Taken only after the loop above has added its STORE members; likewise every slot's list exists
  // before flows[active] is handed out. Lists of slots outside the order are left alone.
  Json& flows = STORE["meetingFlows"];
  for (const Json& id : ids)
    if (!member(flows, id.get_ref<const std::string&>()).is_array()) flows[id.get<std::string>()] = Json::array();
  return ActiveMeetingFlow{active, flows, flows[active]};
}

}  // namespace corvale::flow

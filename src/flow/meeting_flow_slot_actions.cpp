/*
 * Carries out the console's requests to switch, create, move, lock, delete and label flow slots.
 * Each action checks the slot under STORE_LOCK and edits the stored maps only once no refusal is
 * left. It leaves that lock's scope before it clears the running entry or announces the change,
 * because those steps take locks of their own. Changes of memo, name and note pass the slot id to
 * meeting_flow_touch and so move its modified time; the other actions announce themselves without
 * one.
 */
#include "flow/meeting_flow_slot_actions.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/text.h"
#include "common/safe_int.h"
#include "core/limits.h"
#include "core/records.h"
#include "flow/flow_backup_settings.h"
#include "flow/meeting_flow_changes.h"
#include "flow/meeting_flow_slots.h"
#include "flow/meeting_flow_undo.h"

namespace corvale::flow {

namespace {

constexpr const char* _UNKNOWN = "未知流程";
constexpr const char* _LOCKED = "流程已锁定，请先解锁";
constexpr const char* _BAD_POSITION = "流程排序位置无效";
// Everything stored per slot id, which deletion clears. Ids are handed out again by
// create_meeting_flow, so a map left out here would pass a deleted slot's old value on to a new
// slot.
constexpr const char* _PER_SLOT_KEYS[] = {"meetingFlows",         "meetingFlowNames",       "meetingFlowDeleteLocks",
                                          "meetingFlowNotes",     "meetingFlowMemos",       "meetingFlowBackupTimes",
                                          "meetingFlowModifiedTimes"};

std::string _flow_id(const Json& body) { return value_text(member(body, "flowId")); }

Json& _map_locked(const char* key) {
  // A missing or malformed value is replaced by an empty object, because indexing or erasing by
  // key throws on other JSON types.
  if (!member(STORE, key).is_object()) STORE[key] = Json::object();
  return STORE[key];
}

// Only a stored JSON true locks a slot; a missing entry or another value counts as unlocked.
bool _locked_locked(const std::string& flow_id) { return member(member(STORE, "meetingFlowDeleteLocks"), flow_id) == true; }

std::ptrdiff_t _flow_position(const Json& ids, const std::string& flow_id) {
  auto at = std::find(ids.begin(), ids.end(), Json(flow_id));
  return at == ids.end() ? -1 : at - ids.begin();
}

// -1 or 1 when the value compares equal to one of them and is no boolean.
std::optional<int> _direction(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  // Compared as a double, so 1 and 1.0 both pass while 1.5 is refused.
  double number = value.get<double>();
  if (number == 1) return 1;
  if (number == -1) return -1;
  return std::nullopt;
}

// Stores `text` under the slot, or removes the slot's entry when it is empty; true when it changed.
bool _store_text_locked(const char* key, const std::string& flow_id, const std::string& text, bool keep) {
  Json& texts = _map_locked(key);
  // The comparison comes before the write, and a missing entry reads as empty text. The keep flag,
  // not the text, decides on removal, which lets a memo of blanks alone be dropped.
  bool changed = value_text(member(texts, flow_id)) != text;
  if (keep) texts[flow_id] = text;
  else texts.erase(flow_id);
  return changed;
}

bool _name_taken_locked(const std::string& flow_id, const std::string& name) {
  // An empty name stands for the slot's default name, so clearing a name can also be refused when
  // another slot already shows that default.
  std::string wanted = case_fold(name.empty() ? _meeting_flow_default_name(flow_id) : name);
  Json ids = _meeting_flow_ids_locked();
  for (const Json& id : ids)
    if (id != flow_id && case_fold(_meeting_flow_display_name_locked(id.get<std::string>())) == wanted) return true;
  // The default names of slots that do not exist yet are reserved too; otherwise a slot created
  // later could appear under a name already in use.
  for (auto other : MEETING_FLOW_SLOT_IDS)
    if (other != flow_id && case_fold(_meeting_flow_default_name(other)) == wanted) return true;
  return false;
}

void _forget_backup_directories(const std::string& flow_id) {
  std::lock_guard guard(CONFIG_LOCK);
  // The configuration is normalised as a copy, edited and written back whole under the same lock,
  // so no other holder of CONFIG_LOCK can change it in between.
  Json config = norm_flow_backup_config(member(CONFIG, "flowBackup"));
  for (const char* key : {"backupDirectories", "importDirectories"})
    if (config[key].is_object()) config[key].erase(flow_id);
  CONFIG["flowBackup"] = std::move(config);
}

}  // namespace

FlowOutcome switch_meeting_flow(const Json& body) {
  std::string flow_id = _flow_id(body);
  bool changed = false;
  {
    std::lock_guard guard(STORE_LOCK);
    if (!meeting_flow_exists_locked(flow_id)) return flow_refusal(_UNKNOWN);
    changed = value_text(member(STORE, "activeMeetingFlowId")) != flow_id;
    STORE["activeMeetingFlowId"] = flow_id;
    _active_meeting_flow_locked();
  }
  // Choosing the slot that is already active keeps the running entry marked.
  if (changed) {
    clear_meeting_flow_active_entry();
    meeting_flow_touch();
  }
  return std::nullopt;
}

FlowOutcome create_meeting_flow(const Json&) {
  {
    std::lock_guard guard(STORE_LOCK);
    Json ids = _meeting_flow_ids_locked();
    if (ids.size() >= static_cast<std::size_t>(MEETING_FLOW_MAX_SLOTS)) return flow_refusal("流程最多 12 个");
    std::string new_id;
    // Takes the first id not in use: with the first and third taken, the second is chosen, though
    // the new slot still goes to the end of the order.
    for (auto id : MEETING_FLOW_SLOT_IDS)
      if (_flow_position(ids, std::string(id)) < 0) {
        new_id = id;
        break;
      }
    ids.push_back(new_id);
    STORE["meetingFlowOrder"] = ids;
    _map_locked("meetingFlows")[new_id] = Json::array();
    STORE["activeMeetingFlowId"] = new_id;
  }
  clear_meeting_flow_active_entry();
  meeting_flow_touch();
  return std::nullopt;
}

FlowOutcome move_meeting_flow(const Json& body) {
  std::optional<int> direction = _direction(member(body, "direction"));
  // The direction needs no stored data, so it is checked before the lock is taken.
  if (!direction) return flow_refusal(_BAD_POSITION);
  std::string flow_id = _flow_id(body);
  {
    std::lock_guard guard(STORE_LOCK);
    if (!meeting_flow_exists_locked(flow_id)) return flow_refusal(_UNKNOWN);
    Json ids = _meeting_flow_ids_locked();
    std::ptrdiff_t from = _flow_position(ids, flow_id);
    // Swaps with the direct neighbour: in a, b, c, moving b by -1 gives b, a, c. Moving a by -1
    // would reach position -1 and is refused, as there is no wrapping round.
    std::ptrdiff_t to = from + *direction;
    if (to < 0 || to >= static_cast<std::ptrdiff_t>(ids.size())) return flow_refusal(_BAD_POSITION);
    std::swap(ids[from], ids[to]);
    STORE["meetingFlowOrder"] = ids;
  }
  meeting_flow_touch();
  return std::nullopt;
}

FlowOutcome lock_meeting_flow(const Json& body) {
  const Json& locked = member(body, "locked");
  // Numbers and strings such as 1 or "true" are refused rather than converted, so the value can be
  // read as a boolean below.
  if (!locked.is_boolean()) return flow_refusal("流程锁定状态无效");
  std::string flow_id = _flow_id(body);
  bool changed = false;
  {
    std::lock_guard guard(STORE_LOCK);
    if (!meeting_flow_exists_locked(flow_id)) return flow_refusal(_UNKNOWN);
    changed = _locked_locked(flow_id) != locked.get<bool>();
    Json& locks = _map_locked("meetingFlowDeleteLocks");
    // Unlocking removes the entry instead of storing false. Repeating the current state changes
    // nothing and is not announced.
    if (locked.get<bool>()) locks[flow_id] = true;
    else locks.erase(flow_id);
  }
  if (changed) meeting_flow_touch();
  return std::nullopt;
}

FlowOutcome delete_meeting_flow(const Json& body) {
  std::string flow_id = _flow_id(body);
  {
    std::lock_guard guard(STORE_LOCK);
    std::string active = _active_meeting_flow_locked().id;
    // A request without a slot id means the active slot, which is why the active id is read before
    // the checks.
    if (flow_id.empty()) flow_id = active;
    if (!meeting_flow_exists_locked(flow_id)) return flow_refusal(_UNKNOWN);
    if (_locked_locked(flow_id)) return flow_refusal(_LOCKED, 423);
    Json ids = _meeting_flow_ids_locked();
    // Besides keeping one slot in place, this guarantees that the list is not empty after the
    // erase, so size() - 1 below cannot wrap round.
    if (ids.size() <= 1) return flow_refusal("至少要保留一个流程");
    if (!member(member(STORE, "meetingFlows"), flow_id).empty()) return flow_refusal("请先手动清空当前流程", 409);
    std::ptrdiff_t position = _flow_position(ids, flow_id);
    ids.erase(ids.begin() + position);
    STORE["meetingFlowOrder"] = ids;
    for (const char* key : _PER_SLOT_KEYS)
      if (STORE.contains(key) && STORE[key].is_object()) STORE[key].erase(flow_id);
    discard_meeting_flow_steps_locked(flow_id);
    // The slot that moves into the gap becomes active, or the new last one if the end was deleted.
    // From a, b, c, deleting b (position 1) selects c; deleting c (position 2) is capped at 1 and
    // selects b.
    if (flow_id == active)
      STORE["activeMeetingFlowId"] = ids[std::min<std::size_t>(static_cast<std::size_t>(position), ids.size() - 1)];
  }
  // Runs after the store block has ended, so CONFIG_LOCK is not taken while this function holds
  // STORE_LOCK.
  _forget_backup_directories(flow_id);
  clear_meeting_flow_active_entry();
  meeting_flow_touch();
  return std::nullopt;
}

FlowOutcome set_meeting_flow_memo(const Json& body) {
  // An overlong memo is cut without notice, whereas an overlong name or note is refused. Blanks
  // around the text are kept.
  std::string memo = cut_code_points(value_text(member(body, "memo")), MEETING_FLOW_MEMO_MAX);
  std::string flow_id = _flow_id(body);
  bool changed = false;
  {
    std::lock_guard guard(STORE_LOCK);
    if (!meeting_flow_exists_locked(flow_id)) return flow_refusal(_UNKNOWN);
    changed = _store_text_locked("meetingFlowMemos", flow_id, memo, !trim(memo).empty());
  }
  if (changed) meeting_flow_touch(flow_id);
  return std::nullopt;
}

FlowOutcome set_meeting_flow_label(const Json& body, bool note) {
  std::string text = trim(value_text(member(body, note ? "note" : "name")));
  std::size_t limit = note ? MEETING_FLOW_NOTE_MAX : MEETING_FLOW_NAME_MAX;
  if (code_point_count(text) > limit)
    return flow_refusal(note ? "流程备注不能超过 120 个字符" : "流程名称不能超过 40 个字符");
  std::string flow_id = _flow_id(body);
  bool changed = false;
  {
    std::lock_guard guard(STORE_LOCK);
    if (!meeting_flow_exists_locked(flow_id)) return flow_refusal(_UNKNOWN);
    if (_locked_locked(flow_id)) return flow_refusal(_LOCKED, 423);
    // Only names must be unique; two slots may carry the same note.
    if (!note && _name_taken_locked(flow_id, text)) return flow_refusal("流程名称不能重复", 409);
    changed = _store_text_locked(note ? "meetingFlowNotes" : "meetingFlowNames", flow_id, text, !text.empty());
    // A rename also drops the slot's recorded backup time, while a changed note leaves it in
    // place.
    if (changed && !note) _map_locked("meetingFlowBackupTimes").erase(flow_id);
  }
  if (changed) meeting_flow_touch(flow_id);
  return std::nullopt;
}

}  // namespace corvale::flow

/*
 * Stamps changed slots with a modified time and makes the change known to the rest of the program.
 * The public calls first write the times under STORE_LOCK, then schedule the save and raise the
 * revision outside it, and meeting_flow_touch broadcasts last. Code that already holds STORE_LOCK
 * uses the function ending in _locked directly.
 */
#include "flow/meeting_flow_changes.h"

#include <mutex>
#include <set>

#include "common/clock.h"
#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "core/revisions.h"
#include "flow/meeting_flow_slots.h"
#include "store/settings_save.h"

namespace corvale::flow {

namespace {

constexpr std::int64_t _CHANGE_TIME_LIMIT_MS = 10000000000000;

// Duplicates collapse first, since a second stamp of the same slot would push its time on by
// another millisecond. Empty ids count as no slot.
void _mark_modified(const std::vector<std::string>& flow_ids) {
  std::set<std::string> distinct(flow_ids.begin(), flow_ids.end());
  distinct.erase("");
  if (distinct.empty()) return;
  std::lock_guard guard(STORE_LOCK);
  for (const std::string& id : distinct) _set_meeting_flow_modified_locked(id);
}

void _raise_revision(const std::string& source) {
  store::schedule_save(MEETING_FLOW_SAVE_DELAY);
  raise_revision(FLOW_REVISION, ChangeSource::set(source));
}

}  // namespace

void _set_meeting_flow_modified_locked(std::string_view flow_id, const Json& timestamp, bool preserve_newer) {
  if (!meeting_flow_exists_locked(flow_id)) return;
  std::int64_t value = safe_int(timestamp, 0);
  if (value <= 0 || value >= _CHANGE_TIME_LIMIT_MS) value = Clock::wall_ms();
  if (!member(STORE, "meetingFlowModifiedTimes").is_object()) STORE["meetingFlowModifiedTimes"] = Json::object();
  Json& times = STORE["meetingFlowModifiedTimes"];
  std::int64_t current = safe_int(member(times, flow_id), 0);
  // With a stored time of 5000, a value of 4000 gives 5001 and one of 9000 gives 9000; without
  // preserve_newer, 4000 itself is stored.
  times[std::string(flow_id)] = preserve_newer ? std::max(value, current + 1) : value;
}

void meeting_flow_touch(const std::vector<std::string>& modified_flow_ids, const std::string& source) {
  _mark_modified(modified_flow_ids);
  _raise_revision(source);
  broadcast();
}

void meeting_flow_touch(const std::string& modified_flow_id, const std::string& source) {
  meeting_flow_touch(std::vector<std::string>{modified_flow_id}, source);
}

void clear_meeting_flow_active_entry() {
  std::lock_guard guard(STATE_LOCK);
  STATE["flowActiveId"] = "";
}

// True means that at least one id was not empty, even if no such slot exists and no time was
// written.
bool _meeting_flow_commit_reference_changes(const std::vector<std::string>& flow_ids, const std::string& source) {
  std::set<std::string> distinct(flow_ids.begin(), flow_ids.end());
  distinct.erase("");
  if (distinct.empty()) return false;
  _mark_modified(flow_ids);
  _raise_revision(source);
  return true;
}

}  // namespace corvale::flow

/*
 * Both functions normalize the stored newcomer list under STORE_LOCK, write it back when the
 * result differs, and call meeting_flow_touch once the lock is released. A plain read can
 * therefore change STORE.
 */
#include "flow/meeting_newcomers.h"

#include <mutex>

#include "core/records.h"
#include "features/feature_configs.h"
#include "flow/meeting_flow_changes.h"

namespace corvale::flow {

namespace newcomers = features::newcomer_registration;

Json meeting_newcomer_view() {
  Json list;
  bool stored = false;
  {
    std::lock_guard guard(STORE_LOCK);
    const Json& current = member(STORE, "meetingNewcomers");
    list = newcomers::normalize_state(current);
    if (list != current) {
      STORE["meetingNewcomers"] = list;
      stored = true;
    }
  }
  if (stored) meeting_flow_touch();
  return list;
}

NewcomerSave save_meeting_newcomers(const Json& text, const Json& auto_clear,
                                    const std::optional<std::int64_t>& expected_updated_at) {
  NewcomerSave result;
  bool stored = false;
  {
    std::lock_guard guard(STORE_LOCK);
    Json current = newcomers::normalize_state(member(STORE, "meetingNewcomers"));
    // The check and the write share one locked section, so no other holder of STORE_LOCK can
    // change the list between them. On a conflict the caller gets the normalized list, which is
    // not written to STORE here.
    if (expected_updated_at && *expected_updated_at != current["updatedAt"].get<std::int64_t>()) {
      result.list = std::move(current);
      result.conflict = true;
      return result;
    }
    std::optional<Json> next = newcomers::updated_state(current, text, auto_clear);
    if (!next) {
      result.error = "新人登记内容过长";
      return result;
    }
    if (*next != current) {
      STORE["meetingNewcomers"] = *next;
      stored = true;
    }
    result.list = std::move(*next);
  }
  if (stored) meeting_flow_touch();
  return result;
}

}  // namespace corvale::flow

#pragma once
// The meeting's newcomer list in STORE "meetingNewcomers": read with its 24-hour expiry applied
// (an expired list is stored empty and announced), and saved from the consoles or the newcomer
// page, the page's save refused when the list changed since it read it.
#include <optional>

#include "common/json.h"

namespace corvale::flow {

// Call with no data lock held: it may announce a change.
Json meeting_newcomer_view();

struct NewcomerSave {
  Json list;              // the stored list, or the current one on a conflict
  bool conflict = false;
  std::string error;      // "新人登记内容过长"; then nothing changed
};
// `auto_clear` null keeps the switch; `expected_updated_at` null saves unconditionally.
NewcomerSave save_meeting_newcomers(const Json& text, const Json& auto_clear = nullptr,
                                    const std::optional<std::int64_t>& expected_updated_at = std::nullopt);

}  // namespace corvale::flow

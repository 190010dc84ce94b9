/*
 * Pauses the scroll and stamps a seek to the output's page.
 */
#include "projection/lyrics_scroll_seek.h"

#include <algorithm>
#include <mutex>

#include "common/safe_int.h"
#include "core/records.h"
#include "projection/projection_state.h"

namespace corvale::projection {

void seek_lyrics_scroll_page(const Json& output) {
  if (!output.is_object() || member(output, "scrollMode") != true) return;
  std::lock_guard guard(STATE_LOCK);
  // The whole output is compared, so one replaced since its commit leaves STATE untouched.
  if (member(STATE, "lyrics") != output || member(STATE, "mode") != "lyrics") return;
  STATE["scroll"] = 0;
  // A negative or unreadable page becomes 0.
  STATE["_scrollPage"] = std::max<std::int64_t>(0, safe_int(member(output, "pageIndex"), 0));
  STATE["_scrollSeek"] = wall_ns();
}

}  // namespace corvale::projection
